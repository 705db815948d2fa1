#!/usr/bin/env python3
"""Installs a built Wirelark into a scratch prefix with `cmake --install` and
checks that the desktop finds everything it needs there.

    check_install.py --cmake CMAKE --build-dir DIR --prefix DIR --source-dir DIR
                     --bindir bin --datadir share --mandir share/man --built-help FILE
                     [--config CONFIG]
"""

import argparse
import configparser
import gzip
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def png_size(path):
    data = path.read_bytes()[:24]
    if data[:8] != b'\x89PNG\r\n\x1a\n' or data[12:16] != b'IHDR':
        return None
    return struct.unpack('>II', data[16:24])


def main():
    parser = argparse.ArgumentParser()
    for option in ('--cmake', '--build-dir', '--prefix', '--source-dir', '--bindir',
                   '--datadir', '--mandir', '--built-help'):
        parser.add_argument(option, required=True)
    parser.add_argument('--config', default='')
    arguments = parser.parse_args()

    prefix = pathlib.Path(arguments.prefix)
    shutil.rmtree(prefix, ignore_errors=True)
    command = [arguments.cmake, '--install', arguments.build_dir, '--prefix', str(prefix)]
    if arguments.config:
        command += ['--config', arguments.config]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)

    failures = []
    help_source = pathlib.Path(arguments.source_dir, 'resources', 'help', 'wirelark.html').read_bytes()
    bindir = prefix / arguments.bindir
    datadir = prefix / arguments.datadir
    icons = datadir / 'icons' / 'hicolor'

    program = bindir / 'wirelark'
    if not (program.is_file() and os.access(program, os.X_OK)):
        failures.append('%s is missing or not executable' % program)

    # The built program opens the help file beside its executable; an
    # installed one the copy in its documentation folder, where packages put
    # their manuals, and nothing but programs goes into bin.
    if (bindir / 'wirelark.html').exists():
        failures.append('%s should not be installed' % (bindir / 'wirelark.html'))
    for help_file in (datadir / 'doc' / 'wirelark' / 'wirelark.html', pathlib.Path(arguments.built_help)):
        if not help_file.is_file():
            failures.append('%s is missing' % help_file)
        elif help_file.read_bytes() != help_source:
            failures.append('%s differs from resources/help/wirelark.html' % help_file)

    for size in (16, 32, 48, 64, 128, 256):
        icon = icons / ('%dx%d' % (size, size)) / 'apps' / 'wirelark.png'
        if not icon.is_file():
            failures.append('%s is missing' % icon)
        elif png_size(icon) != (size, size):
            failures.append('%s is %s, not a %d-pixel PNG' % (icon, png_size(icon), size))
    if not (icons / 'scalable' / 'apps' / 'wirelark.svg').is_file():
        failures.append('the scalable icon is missing')

    # The menu entry must start the installed program and name the installed icon.
    entry_path = datadir / 'applications' / 'wirelark.desktop'
    if not entry_path.is_file():
        failures.append('%s is missing' % entry_path)
    else:
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(entry_path, encoding='utf-8')
        group = entry['Desktop Entry']
        if not (bindir / group.get('Exec', '').split(' ')[0]).is_file():
            failures.append('Exec=%s is not an installed program' % group.get('Exec'))
        if not (icons / '32x32' / 'apps' / (group.get('Icon', '') + '.png')).is_file():
            failures.append('Icon=%s is not an installed icon' % group.get('Icon'))
        categories = set(group.get('Categories', '').split(';'))
        if not {'Network', 'Utility'} <= categories:
            failures.append('Categories=%s lacks Network or Utility' % group.get('Categories'))

    # man finds the page under the prefix's man directory; it must be the
    # page in the sources, not a stale copy.
    page = prefix / arguments.mandir / 'man1' / 'wirelark.1.gz'
    page_source = pathlib.Path(arguments.source_dir, 'resources', 'man', 'wirelark.1').read_bytes()
    if not page.is_file():
        failures.append('%s is missing' % page)
    elif gzip.decompress(page.read_bytes()) != page_source:
        failures.append('%s differs from resources/man/wirelark.1' % page)

    for name in ('copyright', 'changelog.gz'):
        if not (datadir / 'doc' / 'wirelark' / name).is_file():
            failures.append('%s is missing from the documentation directory' % name)

    # A software centre starts the program through the desktop entry that the
    # metadata names and finds the command it provides.
    metainfo_path = datadir / 'metainfo' / 'org.wirelark.Wirelark.metainfo.xml'
    if not metainfo_path.is_file():
        failures.append('%s is missing' % metainfo_path)
    else:
        metainfo = ElementTree.parse(metainfo_path).getroot()
        for launchable in metainfo.iter('launchable'):
            if not (datadir / 'applications' / launchable.text).is_file():
                failures.append('the metadata launches %s, which is not installed' % launchable.text)
        for binary in metainfo.iter('binary'):
            if not (bindir / binary.text).is_file():
                failures.append('the metadata provides %s, which is not installed' % binary.text)

    for failure in failures:
        print('FAIL:', failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
