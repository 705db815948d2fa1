#!/usr/bin/env python3
"""Checks Wirelark's artwork files against what the program and the desktop
expect of them, reading the files with decoders of its own.

    check_artwork.py SOURCE_DIR              formats and pictures
    check_artwork.py SOURCE_DIR --redraw     the files are what their script draws
"""

import pathlib
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zlib

STANDARD_16 = {
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
}
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
# The image list of the Find dialog's tree uses this as its mask colour.
MASK_COLOUR = (16, 0, 0)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


# ---------------------------------------------------------------------------
# Decoders

class Png:
    def __init__(self, data, name):
        if data[:8] != b'\x89PNG\r\n\x1a\n':
            raise ValueError('%s: not a PNG file' % name)
        chunks, position = [], 8
        while position < len(data):
            length, kind = struct.unpack_from('>I4s', data, position)
            body = data[position + 8:position + 8 + length]
            crc, = struct.unpack_from('>I', data, position + 8 + length)
            if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
                raise ValueError('%s: bad CRC in chunk %s' % (name, kind.decode()))
            chunks.append((kind, body))
            position += 12 + length
        first = dict(reversed(chunks))
        (self.width, self.height, self.bit_depth, self.colour_type,
         _, _, interlace) = struct.unpack('>IIBBBBB', first[b'IHDR'])
        if interlace or self.bit_depth != 8 or self.colour_type not in (2, 3, 6):
            raise ValueError('%s: unsupported PNG layout' % name)
        plte = first.get(b'PLTE', b'')
        trns = first.get(b'tRNS', b'')
        self.palette = [tuple(plte[i:i + 3]) + ((trns[i // 3] if i // 3 < len(trns) else 255),)
                        for i in range(0, len(plte), 3)]
        channels = {2: 3, 3: 1, 6: 4}[self.colour_type]
        raw = zlib.decompress(b''.join(body for kind, body in chunks if kind == b'IDAT'))
        stride = self.width * channels
        self.rows, previous = [], bytearray(stride)
        for y in range(self.height):
            line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
            kind, line = line[0], bytearray(line[1:])
            for x in range(stride):
                left = line[x - channels] if x >= channels else 0
                up, corner = previous[x], previous[x - channels] if x >= channels else 0
                if kind == 1:
                    line[x] = (line[x] + left) & 0xFF
                elif kind == 2:
                    line[x] = (line[x] + up) & 0xFF
                elif kind == 3:
                    line[x] = (line[x] + (left + up) // 2) & 0xFF
                elif kind == 4:
                    guess = left + up - corner
                    best = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                               (abs(guess - corner), 2, corner))[2]
                    line[x] = (line[x] + best) & 0xFF
            previous = line
            if self.colour_type == 3:
                self.rows.append(list(line))
            else:
                self.rows.append([tuple(line[i:i + channels]) + ((255,) if channels == 3 else ())
                                  for i in range(0, stride, channels)])

    def rgba(self):
        if self.colour_type == 3:
            return [[self.palette[i] for i in row] for row in self.rows]
        return self.rows


class Bmp:
    def __init__(self, data, name):
        if data[:2] != b'BM':
            raise ValueError('%s: not a BMP file' % name)
        self.data, self.name = data, name
        self.file_size, self.offset = struct.unpack_from('<I4xI', data, 2)
        (self.header_size, self.width, self.height, self.planes, self.bits,
         self.compression, self.image_size, self.x_ppm, self.y_ppm,
         self.colours_used) = struct.unpack_from('<IiiHHIIiiI', data, 14)
        self.actual_size = len(data)
        self.palette = []
        if self.bits <= 8:
            count = self.colours_used or (1 << self.bits)
            start = 14 + self.header_size
            self.palette = [(data[start + 4 * i + 2], data[start + 4 * i + 1], data[start + 4 * i])
                            for i in range(count)]

    def rows(self):
        """Top row first; 4 and 24 bits per pixel, uncompressed."""
        if self.bits not in (4, 24) or self.compression != 0:
            raise ValueError('%s: cannot decode this layout' % self.name)
        stride = (self.width * self.bits + 31) // 32 * 4
        rows = []
        for y in range(abs(self.height)):
            source = self.height - 1 - y if self.height > 0 else y
            line = self.data[self.offset + source * stride:self.offset + (source + 1) * stride]
            if self.bits == 24:
                rows.append([(line[3 * x + 2], line[3 * x + 1], line[3 * x])
                             for x in range(self.width)])
            else:
                rows.append([self.palette[(line[x // 2] >> (0 if x % 2 else 4)) & 15]
                             for x in range(self.width)])
        return rows


def check_fields(name, actual, expected):
    """Reports every field that differs; true when all match."""
    wrong = [field for field in expected if actual[field] != expected[field]]
    for field in wrong:
        failures.append('%s: %s is %s, not %s' % (name, field, actual[field], expected[field]))
    return not wrong


def load(directory, name, kind):
    return kind((directory / name).read_bytes(), name)


# ---------------------------------------------------------------------------
# Checks

def check_icon_128(art):
    for size in (32, 16):
        name = 'icon128_%d.png' % size
        icon = load(art, name, Png)
        check((icon.width, icon.height) == (size, size), '%s: %dx%d' % (name, icon.width, icon.height))
        check(icon.colour_type == 3, '%s: not a palette image' % name)
        opaque = [entry[:3] for entry in icon.palette if entry[3] == 255]
        check(all(entry[3] in (0, 255) for entry in icon.palette),
              '%s: partly transparent palette entries' % name)
        check(len(opaque) <= 16 and set(opaque) <= STANDARD_16,
              '%s: palette is not made of the 16 standard colours: %s' % (name, opaque))
        check(all(index < len(icon.palette) for row in icon.rows for index in row),
              '%s: pixel outside the palette' % name)
        alphas = {pixel[3] for row in icon.rgba() for pixel in row}
        check(alphas == {0, 255}, '%s: needs both a shape and a transparent surround' % name)


def check_theme_icons(art):
    for size in (48, 64, 128, 256):
        name = 'wirelark_%d.png' % size
        icon = load(art, name, Png)
        check((icon.width, icon.height) == (size, size), '%s: %dx%d' % (name, icon.width, icon.height))
        check(icon.colour_type == 6, '%s: not an RGBA image' % name)
        corners = [icon.rgba()[y][x][3] for y in (0, size - 1) for x in (0, size - 1)]
        check(corners == [0, 0, 0, 0], '%s: corners are not transparent' % name)
    root = ElementTree.parse(art / 'wirelark.svg').getroot()
    check(root.tag == '{http://www.w3.org/2000/svg}svg', 'wirelark.svg: root is %s' % root.tag)
    view_box = root.get('viewBox', '').split()
    check(len(view_box) == 4 and view_box[2] == view_box[3],
          'wirelark.svg: viewBox %r is not square' % root.get('viewBox'))


# The Find dialog's eight state images: the colours inside each image's
# frame, by name.
COLOUR_NAMES = {
    BLACK: 'black', WHITE: 'white', (128, 128, 128): 'grey', (192, 192, 192): 'grey',
    (0, 128, 0): 'green', (0, 255, 0): 'green', (255, 0, 0): 'red',
}
STATE_IMAGE_COLOURS = [
    {'black', 'green'},           # 0: "Ok"
    {'black', 'green'},           # 1: branching list
    {'white', 'grey', 'green'},   # 2: socket
    {'white', 'red'},             # 3: socket, not answered directly
    {'grey', 'green'},            # 4: antenna
    {'white', 'red'},             # 5: antenna, not answered directly
]


def check_bitmap_134(art):
    name = 'bitmap134.bmp'
    bitmap = load(art, name, Bmp)
    header = {'size': (bitmap.width, bitmap.height), 'planes': bitmap.planes,
              'bits': bitmap.bits, 'compression': bitmap.compression,
              'file size': bitmap.file_size}
    expected = {'size': (128, 16), 'planes': 1, 'bits': 4, 'compression': 0,
                'file size': bitmap.actual_size}
    if not check_fields(name, header, expected):
        return
    rows = bitmap.rows()
    check(MASK_COLOUR not in bitmap.palette, '%s: the palette holds the mask colour' % name)
    check(all(pixel != MASK_COLOUR for row in rows for pixel in row),
          '%s: a pixel has the mask colour' % name)

    def image(index):
        return [row[16 * index:16 * index + 16] for row in rows]

    for index, colours in enumerate(STATE_IMAGE_COLOURS):
        pixels = image(index)
        frame = pixels[0] + pixels[15] + [row[0] for row in pixels] + [row[15] for row in pixels]
        check(all(pixel == BLACK for pixel in frame), '%s: image %d has no black frame' % (name, index))
        inside = {COLOUR_NAMES.get(pixel, str(pixel)) for row in pixels[1:15] for pixel in row[1:15]}
        check(inside == colours, '%s: image %d holds %s, expected %s'
              % (name, index, sorted(inside), sorted(colours)))
    left_edge = image(6)
    check(all(row[0] == BLACK and all(pixel == WHITE for pixel in row[1:]) for row in left_edge),
          '%s: image 6 is not white with a black left edge' % name)
    check(all(pixel == WHITE for row in image(7) for pixel in row),
          '%s: image 7 is not plain white' % name)


def check_bitmap_136(art):
    name = 'bitmap136.bmp'
    bitmap = load(art, name, Bmp)
    header = {'width': bitmap.width, 'height': bitmap.height, 'planes': bitmap.planes,
              'bits': bitmap.bits, 'compression': bitmap.compression,
              'image size': bitmap.image_size, 'pixel data in file': bitmap.actual_size - bitmap.offset,
              'x pixels per metre': bitmap.x_ppm, 'y pixels per metre': bitmap.y_ppm,
              'file size': bitmap.file_size}
    expected = {'width': 690, 'height': 108, 'planes': 1, 'bits': 24, 'compression': 0,
                'image size': 223776, 'pixel data in file': 223776,
                'x pixels per metre': 2834, 'y pixels per metre': 2834,
                'file size': bitmap.actual_size}
    if not check_fields(name, header, expected):
        return
    rows = bitmap.rows()
    colours = {pixel for row in rows for pixel in row}
    check(WHITE in colours and len(colours) > 1,
          '%s: needs both transparent (white) and drawn pixels' % name)
    # Exactly white shows the window through. A light pixel beside it, such
    # as an edge smoothed against white, would glow as a pale fringe on a dark
    # window background.
    halo = []
    for y in range(bitmap.height):
        for x in range(bitmap.width):
            pixel = rows[y][x]
            if pixel == WHITE or min(pixel) < 160:
                continue
            if any(rows[ny][nx] == WHITE
                   for ny in range(max(0, y - 1), min(bitmap.height, y + 2))
                   for nx in range(max(0, x - 1), min(bitmap.width, x + 2))):
                halo.append((x, y, pixel))
    check(not halo, '%s: light pixels next to transparent ones: %s' % (name, halo[:8]))


def check_resource_list(resources):
    root = ElementTree.parse(resources / 'wirelark.qrc').getroot()
    files = {entry.get('alias'): entry.text for entry in root.iter('file')}
    for alias in ('icon128_32.png', 'icon128_16.png', 'bitmap134.bmp', 'bitmap136.bmp'):
        if check(alias in files, 'wirelark.qrc: no alias %s' % alias):
            check((resources / files[alias]).is_file(), 'wirelark.qrc: %s names a missing file' % alias)
            check(pathlib.PurePosixPath(files[alias]).name == alias,
                  'wirelark.qrc: alias %s points at %s' % (alias, files[alias]))


def check_redrawn(art):
    """The committed files are what draw_artwork.py draws now (pixels compared,
    so a different zlib does not matter; anti-aliased pictures may differ by
    one step of rounding where floating point differs between machines)."""
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run([sys.executable, str(art / 'draw_artwork.py'), '--output', scratch], check=True)
        scratch = pathlib.Path(scratch)
        drawn = sorted(path.name for path in scratch.iterdir())
        for name in drawn:
            if not check((art / name).is_file(), '%s is drawn by the script but not committed' % name):
                continue
            if name.endswith('.svg'):
                check((art / name).read_bytes() == (scratch / name).read_bytes(),
                      '%s differs from what the script draws' % name)
                continue
            kind = Png if name.endswith('.png') else Bmp
            committed, redrawn = load(art, name, kind), load(scratch, name, kind)
            committed_rows = committed.rgba() if kind is Png else committed.rows()
            redrawn_rows = redrawn.rgba() if kind is Png else redrawn.rows()
            exact = name.startswith('icon128_') or name == 'bitmap134.bmp'
            tolerance = 0 if exact else 1
            same = (len(committed_rows) == len(redrawn_rows)
                    and all(len(a) == len(b) and all(
                        all(abs(p - q) <= tolerance for p, q in zip(pa, pb)) for pa, pb in zip(a, b))
                        for a, b in zip(committed_rows, redrawn_rows)))
            check(same, '%s differs from what the script draws; run draw_artwork.py' % name)


def main():
    source = pathlib.Path(sys.argv[1])
    art = source / 'resources' / 'art'
    if '--redraw' in sys.argv[2:]:
        check_redrawn(art)
    else:
        for run in (check_icon_128, check_theme_icons, check_bitmap_134, check_bitmap_136):
            run(art)
        check_resource_list(source / 'resources')
    for failure in failures:
        print('FAIL:', failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
