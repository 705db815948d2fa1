#!/usr/bin/env python3
"""Builds the Debian package from a built tree with cpack into a scratch
directory, checks its control fields and its files with dpkg-deb, and runs
lintian on it, which must report no error.

    check_package.py --cpack CPACK --cpack-config FILE --version VERSION
                     [--config CONFIG]
"""

import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

# The program and what the desktop, man and a software centre look for.
EXPECTED_FILES = [
    'usr/bin/wirelark',
    'usr/share/man/man1/wirelark.1.gz',
    'usr/share/metainfo/org.wirelark.Wirelark.metainfo.xml',
    'usr/share/applications/wirelark.desktop',
    'usr/share/doc/wirelark/wirelark.html',
    'usr/share/doc/wirelark/copyright',
    'usr/share/doc/wirelark/changelog.gz',
    'usr/share/icons/hicolor/scalable/apps/wirelark.svg',
] + ['usr/share/icons/hicolor/%dx%d/apps/wirelark.png' % (size, size)
     for size in (16, 32, 48, 64, 128, 256)]


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def check_fields(deb, version, architecture, failures):
    fields = {}
    for line in run(['dpkg-deb', '-f', str(deb)]).splitlines():
        if line and not line[0].isspace() and ':' in line:
            name, value = line.split(':', 1)
            fields[name] = value.strip()
    expected = {'Package': 'wirelark', 'Version': version, 'Section': 'net',
                'Architecture': architecture}
    for name, value in expected.items():
        if fields.get(name) != value:
            failures.append('%s is %r, not %r' % (name, fields.get(name), value))
    for name in ('Maintainer', 'Homepage', 'Description'):
        if not fields.get(name):
            failures.append('no %s field' % name)
    # dpkg-shlibdeps names the packages of the libraries the program links.
    depends = [entry.split()[0] for entry in fields.get('Depends', '').split(',') if entry.strip()]
    if 'libc6' not in depends or not any(re.fullmatch(r'libqt6\w+6', name) for name in depends):
        failures.append('Depends does not name libc6 and the Qt 6 libraries: %r' % depends)
    if not any(re.fullmatch(r'libre2-\d+', name) for name in depends):
        failures.append('Depends does not name the regular expressions\' library (libre2): %r' % depends)


def check_files(deb, failures):
    listing = {}
    for line in run(['dpkg-deb', '-c', str(deb)]).splitlines():
        mode, _, _, _, _, path = line.split(None, 5)
        listing[path.removeprefix('./').rstrip('/')] = mode
    for path in EXPECTED_FILES:
        if path not in listing:
            failures.append('%s is not in the package' % path)
    if listing.get('usr/bin/wirelark') != '-rwxr-xr-x':
        failures.append('usr/bin/wirelark is not an executable file')


def main():
    parser = argparse.ArgumentParser()
    for option in ('--cpack', '--cpack-config', '--version'):
        parser.add_argument(option, required=True)
    parser.add_argument('--config', default='')
    arguments = parser.parse_args()

    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        command = [arguments.cpack, '-G', 'DEB', '--config', arguments.cpack_config, '-B', scratch]
        if arguments.config:
            command += ['-C', arguments.config]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        packages = sorted(pathlib.Path(scratch).glob('*.deb'))
        architecture = run(['dpkg', '--print-architecture']).strip()
        expected_name = 'wirelark_%s_%s.deb' % (arguments.version, architecture)
        if [deb.name for deb in packages] != [expected_name]:
            print('FAIL: cpack made %s, not %s' % ([deb.name for deb in packages], expected_name))
            return 1
        deb = packages[0]
        check_fields(deb, arguments.version, architecture, failures)
        check_files(deb, failures)

        lintian = subprocess.run(['lintian', str(deb)], capture_output=True, text=True)
        print(lintian.stdout, end='')
        errors = [line for line in lintian.stdout.splitlines() if line.startswith('E: ')]
        failures += ['lintian: %s' % line for line in errors]
        if lintian.returncode != 0 and not errors:
            failures.append('lintian exited with status %d: %s' % (lintian.returncode, lintian.stderr))

    for failure in failures:
        print('FAIL:', failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
