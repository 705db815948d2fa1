#!/usr/bin/env python3
"""Renders the manual page as `man` shows it in an 80-column terminal and
fails on any warning from man or groff, and on any line wider than the
terminal (groff does not warn when an example's unfilled line overflows).

    check_manual.py PAGE
"""

import os
import subprocess
import sys

WIDTH = 80


def main():
    page = sys.argv[1]
    environment = dict(os.environ, LC_ALL='C.UTF-8', MANROFFSEQ='', MANWIDTH=str(WIDTH))
    result = subprocess.run(['man', '--warnings=all', '-E', 'UTF-8', '-l', page],
                            env=environment, capture_output=True, text=True)
    failures = []
    if result.returncode != 0:
        failures.append('man exited with status %d' % result.returncode)
    failures += ['man: %s' % line for line in result.stderr.splitlines()]
    lines = result.stdout.splitlines()
    if len(lines) < 20:
        failures.append('the rendering has only %d lines' % len(lines))
    failures += ['line %d is %d columns wide: %s' % (number, len(line), line)
                 for number, line in enumerate(lines, 1) if len(line) > WIDTH]
    for failure in failures:
        print('FAIL:', failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
