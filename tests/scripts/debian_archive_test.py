#!/usr/bin/env python3
"""scripts/debian-archive.sh against apt source folders made for each case:
which archive it finds for bookworm, or that it finds none and says so.

    debian_archive_test.py SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

ONE_LINE = "sources.list"
DEB822 = "sources.list.d/debian.sources"

# Each case: the files of an apt folder (path under it -> text) and the
# archive expected for bookworm, None for none.
CASES = [
    ("one-line entry", {ONE_LINE: "deb http://one.example/debian bookworm main contrib\n"},
     "http://one.example/debian"),
    ("one-line entry with options",
     {ONE_LINE: "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://opts.example/debian bookworm main\n"},
     "http://opts.example/debian"),
    ("one-line entries: only deb-src, other suites, no main, commented out",
     {ONE_LINE: "deb-src http://src.example/debian bookworm main\n"
                "deb http://upd.example/debian bookworm-updates main\n"
                "deb http://contrib.example/debian bookworm contrib non-free\n"
                "# deb http://commented.example/debian bookworm main\n"},
     None),
    ("a CD, then an archive", {ONE_LINE: "deb cdrom:[Debian 12]/ bookworm main\n"
                                         "deb http://after-cd.example/debian bookworm main\n"},
     "http://after-cd.example/debian"),
    ("deb822 stanza with comments and two suites",
     {DEB822: "Types: deb\n# http://snapshot.example/archive\nURIs: http://deb822.example/debian\n"
              "Suites: bookworm bookworm-updates\nComponents: main\nSigned-By: /k.gpg\n\n"
              "Types: deb\nURIs: http://security.example/debian-security\nSuites: bookworm-security\n"
              "Components: main\n"},
     "http://deb822.example/debian"),
    ("deb822: a disabled stanza, then two URIs of which the first counts",
     {DEB822: "Types: deb\nURIs: http://disabled.example/debian\nSuites: bookworm\nComponents: main\n"
              "Enabled: no\n\n"
              "Types: deb deb-src\nURIs: http://first.example/debian http://second.example/debian\n"
              "Suites: bookworm\nComponents: main\n"},
     "http://first.example/debian"),
    ("deb822: field names in any case, a value going on over the next line",
     {DEB822: "types: deb\nuris: http://folded.example/debian\nsuites: bookworm-backports\n bookworm\n"
              "components: contrib\n main\n"},
     "http://folded.example/debian"),
    ("deb822: only deb-src", {DEB822: "Types: deb-src\nURIs: http://src.example/debian\nSuites: bookworm\n"
                                      "Components: main\n"},
     None),
    ("a stanza without a blank line after it ends with its file",
     {"sources.list.d/a.sources": "Types: deb\nURIs: http://a.example/debian\nSuites: trixie\nComponents: main",
      "sources.list.d/b.list": "deb http://b.example/debian bookworm main\n"},
     "http://b.example/debian"),
    ("sources.list comes before sources.list.d",
     {ONE_LINE: "deb http://main-file.example/debian bookworm main\n",
      DEB822: "Types: deb\nURIs: http://part.example/debian\nSuites: bookworm\nComponents: main\n"},
     "http://main-file.example/debian"),
    ("files that are not .list or .sources are not read",
     {"sources.list.d/old.list.disabled": "deb http://disabled.example/debian bookworm main\n",
      "sources.list.d/notes.txt": "deb http://notes.example/debian bookworm main\n"},
     None),
    ("no sources at all", {}, None),
]


class DebianArchive(unittest.TestCase):
    def test_each_case(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as apt:
                os.makedirs(os.path.join(apt, "sources.list.d"))
                for path, text in files.items():
                    with open(os.path.join(apt, path), "w", encoding="utf-8") as file:
                        file.write(text)
                result = subprocess.run(["bash", SCRIPT, "bookworm", apt], capture_output=True, text=True)
                if expected is None:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertEqual(result.stdout, "")
                    self.assertIn("WIRELARK_DEBIAN_MIRROR", result.stderr)
                    self.assertIn(apt, result.stderr)
                else:
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (0, expected + "\n", ""))


if __name__ == "__main__":
    SCRIPT = os.path.join(sys.argv.pop(1), "scripts", "debian-archive.sh")
    unittest.main()
