#!/usr/bin/env python3
"""scripts/check-links.py over small trees made for each case: a link that
names a missing file or heading fails with its file and line; what exists,
outside addresses and links written as code pass.

    check_links_test.py SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# Files every tree has besides the case's own.
BASE = {
    "docs/guide.md": "# Guide\n\n## The window\n\n## Reply rules\n\n## Reply rules\n\n### `wirelark run`, step by step\n",
    "docs/picture.png": "",
    "tools/README-tool.md": "# Tool\n",
}

# Each case: README.md's text, and the faults expected (empty: it passes).
CASES = [
    ("links to files, pictures and headings that are there",
     "# Wirelark\n\n![The window](docs/picture.png)\n\n"
     "[guide](docs/guide.md), [window](docs/guide.md#the-window), [again](docs/guide.md#reply-rules-1),\n"
     "[run](docs/guide.md#wirelark-run-step-by-step), [tool](<tools/README-tool.md> \"the tool\"),\n"
     "[here](#wirelark), [home](https://example.org/missing.md), [mail](mailto:someone@example.org)\n\n"
     "[reference]: docs/guide.md#the-window\n",
     []),
    ("a missing file, a missing picture",
     "# Wirelark\n\nSee [the guide](docs/guide.md) and [the old one](docs/old.md).\n\n![Gone](docs/gone.png)\n",
     ["README.md:3: docs/old.md: no file docs/old.md",
      "README.md:5: docs/gone.png: no file docs/gone.png"]),
    ("a missing heading in another file and in the page itself",
     "# Wirelark\n\n[find](docs/guide.md#finding-modules)\n[tour](#a-short-tour)\n",
     ["README.md:3: docs/guide.md#finding-modules: no heading #finding-modules in docs/guide.md",
      "README.md:4: #a-short-tour: no heading #a-short-tour in README.md"]),
    ("a missing reference definition's file",
     "# Wirelark\n\n[guide][]\n\n[guide]: docs/missing.md\n",
     ["README.md:5: docs/missing.md: no file docs/missing.md"]),
    ("links written as code are no links",
     "# Wirelark\n\n`[not a link](docs/missing.md)`\n\n```\n[nor this](docs/missing.md)\n```\n",
     []),
]


class CheckLinks(unittest.TestCase):
    def run_checker(self, readme, extra=None):
        with tempfile.TemporaryDirectory() as root:
            for path, text in {**BASE, **(extra or {}), "README.md": readme}.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                    file.write(text)
            return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)

    def test_each_case(self):
        for name, readme, faults in CASES:
            with self.subTest(name):
                result = self.run_checker(readme)
                if faults:
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout.splitlines(), faults)
                else:
                    self.assertEqual(result.returncode, 0, result.stdout)

    def test_documents_in_docs_are_checked_relative_to_their_folder(self):
        result = self.run_checker("# Wirelark\n", {
            "docs/windows.md": "# Windows\n\n[guide](guide.md#the-window) [home](../README.md)\n"
                               "[wrong](docs/guide.md)\n"})
        self.assertEqual(result.stdout.splitlines(), ["docs/windows.md:4: docs/guide.md: no file docs/docs/guide.md"])


if __name__ == "__main__":
    SCRIPT = os.path.join(sys.argv.pop(1), "scripts", "check-links.py")
    unittest.main()
