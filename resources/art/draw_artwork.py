#!/usr/bin/env python3
"""Draws Wirelark's artwork and writes the image files beside this script.

Standard library only: the PNG and BMP writers, a small anti-aliasing
rasteriser and the lettering of the banner are all in this file, so every
picture can be redrawn and changed here.  The output is the same on every run.

    python3 draw_artwork.py [--output DIR]
"""

import argparse
import math
import pathlib
import struct
import zlib

# The standard 16-colour palette, in its usual order.
BLACK = (0, 0, 0)
MAROON = (128, 0, 0)
GREEN = (0, 128, 0)
OLIVE = (128, 128, 0)
NAVY = (0, 0, 128)
PURPLE = (128, 0, 128)
TEAL = (0, 128, 128)
SILVER = (192, 192, 192)
GREY = (128, 128, 128)
RED = (255, 0, 0)
LIME = (0, 255, 0)
YELLOW = (255, 255, 0)
BLUE = (0, 0, 255)
FUCHSIA = (255, 0, 255)
AQUA = (0, 255, 255)
WHITE = (255, 255, 255)
VGA_PALETTE = [BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER,
               GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE]

# Letters of the hand-drawn pixel pictures; '.' is transparent in the icons.
PIXEL_KEY = {
    'K': BLACK, 'M': MAROON, 'g': GREEN, 'O': OLIVE, 'N': NAVY, 'P': PURPLE,
    'T': TEAL, 'S': SILVER, 'G': GREY, 'R': RED, 'L': LIME, 'Y': YELLOW,
    'B': BLUE, 'F': FUCHSIA, 'A': AQUA, 'W': WHITE,
}


# ---------------------------------------------------------------------------
# File writers

def _png_chunk(kind, data):
    return (struct.pack('>I', len(data)) + kind + data
            + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))


def _png(width, height, colour_type, bit_depth, raw_rows, extra_chunks=()):
    header = struct.pack('>IIBBBBB', width, height, bit_depth, colour_type, 0, 0, 0)
    # Filter type 0 on every row keeps the bytes a plain function of the pixels.
    data = b''.join(b'\x00' + row for row in raw_rows)
    return (b'\x89PNG\r\n\x1a\n' + _png_chunk(b'IHDR', header)
            + b''.join(_png_chunk(kind, body) for kind, body in extra_chunks)
            + _png_chunk(b'IDAT', zlib.compress(data, 9)) + _png_chunk(b'IEND', b''))


def png_indexed(rows, palette, transparent_index):
    """An 8-bit palette PNG; rows hold palette indexes."""
    height, width = len(rows), len(rows[0])
    plte = b''.join(bytes(colour) for colour in palette)
    trns = bytes(255 if i != transparent_index else 0
                 for i in range(transparent_index + 1))
    return _png(width, height, 3, 8, [bytes(row) for row in rows],
                [(b'PLTE', plte), (b'tRNS', trns)])


def png_rgba(rows):
    """A truecolour PNG with alpha; rows hold (r, g, b, a) tuples of 0..255."""
    height, width = len(rows), len(rows[0])
    return _png(width, height, 6, 8, [bytes(v for px in row for v in px) for row in rows])


def _bmp(width, height, bits, palette, pixel_data):
    palette_bytes = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + 40 + len(palette_bytes)
    pixels_per_metre = 2834  # 72 dots per inch
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 0, len(pixel_data),
                       pixels_per_metre, pixels_per_metre, len(palette), 0)
    file_header = struct.pack('<2sIHHI', b'BM', offset + len(pixel_data), 0, 0, offset)
    return file_header + info + palette_bytes + pixel_data


def bmp_4bit(rows, palette):
    """An uncompressed 16-colour BMP, rows from the top, holding palette indexes."""
    width = len(rows[0])
    stride = (width * 4 + 31) // 32 * 4
    out = bytearray()
    for row in reversed(rows):  # BMP rows run from the bottom up
        packed = bytearray((row[x] << 4) | (row[x + 1] if x + 1 < width else 0)
                           for x in range(0, width, 2))
        out += packed + bytes(stride - len(packed))
    return _bmp(width, len(rows), 4, palette, bytes(out))


def bmp_24bit(rows):
    """An uncompressed 24-bit BMP, rows from the top, holding (r, g, b)."""
    width = len(rows[0])
    stride = (width * 3 + 3) // 4 * 4
    out = bytearray()
    for row in reversed(rows):
        line = bytes(v for r, g, b in row for v in (b, g, r))
        out += line + bytes(stride - len(line))
    return _bmp(width, len(rows), 24, [], bytes(out))


# ---------------------------------------------------------------------------
# Hand-drawn pixel pictures

def parse_pixels(text, width, height):
    rows = [line.strip() for line in text.strip().splitlines()]
    assert len(rows) == height and all(len(row) == width for row in rows), rows
    return rows


# Icon 128, drawn pixel by pixel for each size in the standard colours (the
# letters of PIXEL_KEY): a terminal with a datagram arrow leaving it.  The
# black outline carries the shape on light panels, the silver and yellow on
# dark ones.
ICON_32 = """
................................
................................
..KKKKKKKKKKKKKKKKKKKKKKKK......
.KWWWWWWWWWWWWWWWWWWWWWWWWK.....
.KWSSSSSSSSSSSSSSSSSSSSSSGK.....
.KWSKKKKKKKKKKKKKKKKKKKKSGK.....
.KWSKNNNNNNNNNNNNNNNNNNKSGK.....
.KWSKNNLLNNNAAAAAAAANNNKSGK.....
.KWSKNNNLLNNNNNNNNNNNNNKSGK.....
.KWSKNNNNLLNAAAAAANNNNNKSGK.....
.KWSKNNNLLNNNNNNNNNNNNNKSGK.....
.KWSKNNLLNNNNNNNNNNNNNNKSGK.....
.KWSKNNNNNNNNNNNNNNNNNNKSGK.....
.KWSKNNNNNNNLLLLNNNNNNNKSGK.....
.KWSKNNNNNNNNNNNNNNNNNNKSGK.....
.KWSKNNNNNNNNNNNNNNNNNNKSGK.....
.KWSKKKKKKKKKKKKKKKKKKKKSGK.....
.KWSSSSSSSSSSSSSSSSSSSSKKGK.....
.KGGGGGGGGGGGGGGGGGGGGGKYKK.....
.KGGGGGGGGGGGGGGGGGGGGGKYYK.....
.KGGGGGGGGGGGGGGKKKKKKKKYYYK....
..KKKKKKKKKKKKKKKYYYKYYYYYYYK...
........KGGGGKYYKYYYKYYYYYYYYK..
........KGGGGKYYKYYYKYYYYYYYYYK.
....KKKKKKKKKKYYKYYYKYYYYYYYYK..
...KWWWWWWWWWKKKKYYYKYYYYYYYK...
...KSSSSSSSSSSSSKKKKKKKKYYYK....
....KKKKKKKKKKKK.......KYYK.....
.......................KYK......
.......................KK.......
................................
................................
"""

ICON_16 = """
................
.KKKKKKKKKKK....
KWWWWWWWWWWWK...
KWNNNNNNNNNGK...
KWNLNNAAAANGK...
KWNNLNNNNNNGK...
KWNLNNLLNNNGK...
KWNNNNNNNNKKK...
KGGGGGGGGGKYK...
.KKKKKKKKKKYYK..
...KGGKKYYYYYYK.
.KKKKKKKYYYYYYYK
KSSSSSSKYYYYYYK.
.KKKKKKKKKKYYK..
..........KYK...
..........KK....
"""

# Bitmap 134: eight 16 x 16 state images side by side.  Colours: K black,
# L green (the bright one, so black and grey stay legible on it), W white,
# G grey, R red.  The image list made from it takes RGB(16, 0, 0) as its mask
# colour; the standard palette has no such entry, so every image is opaque.
STATE_IMAGES = [
    # 0: the letters "Ok"
    """
    KKKKKKKKKKKKKKKK
    KLLLLLLLLLLLLLLK
    KLLLLLLLLLLLLLLK
    KLLLLLLLLKKLLLLK
    KLLKKKKLLKKLLLLK
    KLKKLLKKLKKLLLLK
    KLKKLLKKLKKLKKLK
    KLKKLLKKLKKKKLLK
    KLKKLLKKLKKKLLLK
    KLKKLLKKLKKKKLLK
    KLKKLLKKLKKLKKLK
    KLLKKKKLLKKLKKLK
    KLLLLLLLLLLLLLLK
    KLLLLLLLLLLLLLLK
    KLLLLLLLLLLLLLLK
    KKKKKKKKKKKKKKKK
    """,
    # 1: a branching list
    """
    KKKKKKKKKKKKKKKK
    KLLLLLLLLLLLLLLK
    KLKKKLLLLLLLLLLK
    KLKKKLKKKKKKKLLK
    KLKKKLLLLLLLLLLK
    KLLKLLLLLLLLLLLK
    KLLKLLKKKLLLLLLK
    KLLKKKKKKLKKKKLK
    KLLKLLKKKLLLLLLK
    KLLKLLLLLLLLLLLK
    KLLKLLLLLLLLLLLK
    KLLKLLKKKLLLLLLK
    KLLKKKKKKLKKKKLK
    KLLLLLKKKLLLLLLK
    KLLLLLLLLLLLLLLK
    KKKKKKKKKKKKKKKK
    """,
    # 2: a network socket, white and grey
    """
    KKKKKKKKKKKKKKKK
    KLLLLLLLLLLLLLLK
    KLWWWWWWWWWWWWLK
    KLWGGGGGGGGGGWLK
    KLWGWGWGWGWGGWLK
    KLWGWGWGWGWGGWLK
    KLWGGGGGGGGGGWLK
    KLWGGGGGGGGGGWLK
    KLWGGGGGGGGGGWLK
    KLWGGGGGGGGGGWLK
    KLWWWWGGGGWWWWLK
    KLWWWWGGGGWWWWLK
    KLWWWWWWWWWWWWLK
    KLLLLLLLLLLLLLLK
    KLLLLLLLLLLLLLLK
    KKKKKKKKKKKKKKKK
    """,
    # 3: the same socket, white on red
    """
    KKKKKKKKKKKKKKKK
    KRRRRRRRRRRRRRRK
    KRWWWWWWWWWWWWRK
    KRWRRRRRRRRRRWRK
    KRWRWRWRWRWRRWRK
    KRWRWRWRWRWRRWRK
    KRWRRRRRRRRRRWRK
    KRWRRRRRRRRRRWRK
    KRWRRRRRRRRRRWRK
    KRWRRRRRRRRRRWRK
    KRWWWWRRRRWWWWRK
    KRWWWWRRRRWWWWRK
    KRWWWWWWWWWWWWRK
    KRRRRRRRRRRRRRRK
    KRRRRRRRRRRRRRRK
    KKKKKKKKKKKKKKKK
    """,
    # 4: an antenna with radio waves, grey
    """
    KKKKKKKKKKKKKKKK
    KLLLLLLLLLLLLLLK
    KLLGLLLLLLLLGLLK
    KLGLLGLLLLGLLGLK
    KLGLGLLGGLLGLGLK
    KLGLGLGGGGLGLGLK
    KLGLGLLGGLLGLGLK
    KLGLLGLGGLGLLGLK
    KLLGLLLGGLLLGLLK
    KLLLLLLGGLLLLLLK
    KLLLLLLGGLLLLLLK
    KLLLLLLGGLLLLLLK
    KLLLLLGGGGLLLLLK
    KLLLLGGGGGGLLLLK
    KLLLLLLLLLLLLLLK
    KKKKKKKKKKKKKKKK
    """,
    # 5: the same antenna, white on red
    """
    KKKKKKKKKKKKKKKK
    KRRRRRRRRRRRRRRK
    KRRWRRRRRRRRWRRK
    KRWRRWRRRRWRRWRK
    KRWRWRRWWRRWRWRK
    KRWRWRWWWWRWRWRK
    KRWRWRRWWRRWRWRK
    KRWRRWRWWRWRRWRK
    KRRWRRRWWRRRWRRK
    KRRRRRRWWRRRRRRK
    KRRRRRRWWRRRRRRK
    KRRRRRRWWRRRRRRK
    KRRRRRWWWWRRRRRK
    KRRRRWWWWWWRRRRK
    KRRRRRRRRRRRRRRK
    KKKKKKKKKKKKKKKK
    """,
    # 6: white with a black left edge
    "\n".join(['KWWWWWWWWWWWWWWW'] * 16),
    # 7: plain white
    "\n".join(['WWWWWWWWWWWWWWWW'] * 16),
]

STATE_KEY = {'K': BLACK, 'L': LIME, 'W': WHITE, 'G': GREY, 'R': RED}


def draw_icon_indexed(picture, size):
    """Palette index 0 is transparent; 1 to 16 are the 16 colours."""
    palette = [(0, 0, 0)] + VGA_PALETTE
    rows = [[0 if ch == '.' else 1 + VGA_PALETTE.index(PIXEL_KEY[ch]) for ch in line]
            for line in parse_pixels(picture, size, size)]
    return png_indexed(rows, palette, transparent_index=0)


def draw_bitmap134():
    images = [parse_pixels(picture, 16, 16) for picture in STATE_IMAGES]
    rows = [[VGA_PALETTE.index(STATE_KEY[images[x // 16][y][x % 16]]) for x in range(128)]
            for y in range(16)]
    return bmp_4bit(rows, VGA_PALETTE)


# ---------------------------------------------------------------------------
# Anti-aliasing rasteriser
#
# A shape is a list of closed contours filled with the non-zero winding rule;
# a fill paints the union of several shapes.  Coverage is exact across each
# pixel and sampled on SUBROWS lines down it.

SUBROWS = 16


def coverage(shapes, width, height):
    crossings = {}
    for index, shape in enumerate(shapes):
        for contour in shape:
            for (x0, y0), (x1, y1) in zip(contour, contour[1:] + contour[:1]):
                if y0 == y1:
                    continue
                direction = 1 if y1 > y0 else -1
                low, high = min(y0, y1), max(y0, y1)
                first = max(0, math.ceil(low * SUBROWS - 0.5))
                last = min(height * SUBROWS, math.ceil(high * SUBROWS - 0.5))
                slope = (x1 - x0) / (y1 - y0)
                for k in range(first, last):
                    y = (k + 0.5) / SUBROWS
                    crossings.setdefault(k, []).append((index, x0 + (y - y0) * slope, direction))
    result = [None] * height
    weight = 1.0 / SUBROWS
    for k, items in crossings.items():
        items.sort()
        spans = []
        winding, current = 0, None
        for index, x, direction in items:
            if index != current:
                current, winding = index, 0
            before = winding
            winding += direction
            if before == 0 and winding != 0:
                start = x
            elif before != 0 and winding == 0:
                spans.append((start, x))
        spans.sort()
        merged = []
        for a, b in spans:
            if merged and a <= merged[-1][1]:
                merged[-1][1] = max(merged[-1][1], b)
            else:
                merged.append([a, b])
        row = result[k // SUBROWS]
        if row is None:
            row = result[k // SUBROWS] = [0.0] * width
        for a, b in merged:
            a, b = max(a, 0.0), min(b, float(width))
            if a >= b:
                continue
            ia, ib = int(a), int(b)
            if ia == ib:
                row[ia] += (b - a) * weight
                continue
            row[ia] += (ia + 1 - a) * weight
            for i in range(ia + 1, ib):
                row[i] += weight
            if ib < width:
                row[ib] += (b - ib) * weight
    return result


class Canvas:
    """Straight-alpha RGBA pixels as floats, composited source-over."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[(0.0, 0.0, 0.0, 0.0)] * width for _ in range(height)]

    def fill(self, shapes, paint):
        for y, row in enumerate(coverage(shapes, self.width, self.height)):
            if row is None:
                continue
            line = self.pixels[y]
            for x, cover in enumerate(row):
                if cover <= 0.0:
                    continue
                alpha = min(cover, 1.0)
                r, g, b = paint(x + 0.5, y + 0.5) if callable(paint) else paint
                dr, dg, db, da = line[x]
                out = alpha + da * (1.0 - alpha)
                keep = da * (1.0 - alpha)
                line[x] = ((r * alpha + dr * keep) / out, (g * alpha + dg * keep) / out,
                           (b * alpha + db * keep) / out, out)

    def rgba_rows(self):
        return [[(round(r), round(g), round(b), round(a * 255)) for r, g, b, a in row]
                for row in self.pixels]


def linear_gradient(x0, y0, x1, y1, start, end):
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def paint(x, y):
        t = min(1.0, max(0.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        return tuple(s + (e - s) * t for s, e in zip(start, end))
    return paint


# Shape builders.  Angles are in degrees, counter-clockwise as seen on screen.

def rect(x0, y0, x1, y1):
    return [[(x0, y0), (x1, y0), (x1, y1), (x0, y1)]]


def _arc_points(cx, cy, radius, a0, a1, steps=None):
    if steps is None:
        steps = max(4, int(abs(a1 - a0) / 360.0 * max(24, radius * 2.0)))
    return [(cx + radius * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy - radius * math.sin(math.radians(a0 + (a1 - a0) * i / steps)))
            for i in range(steps + 1)]


def rounded_rect(x0, y0, x1, y1, radius):
    points = []
    for cx, cy, a0 in ((x1 - radius, y0 + radius, 0), (x0 + radius, y0 + radius, 90),
                       (x0 + radius, y1 - radius, 180), (x1 - radius, y1 - radius, 270)):
        points += _arc_points(cx, cy, radius, a0, a0 + 90)
    return [points]


def disc(cx, cy, radius):
    return [_arc_points(cx, cy, radius, 0, 360)[:-1]]


def ring(cx, cy, outer, inner):
    return [_arc_points(cx, cy, outer, 0, 360)[:-1],
            list(reversed(_arc_points(cx, cy, inner, 0, 360)[:-1]))]


def arc_band(cx, cy, outer, inner, a0, a1):
    """A stretch of ring from angle a0 to a1, its ends cut along the radius."""
    return [_arc_points(cx, cy, outer, a0, a1)
            + list(reversed(_arc_points(cx, cy, inner, a0, a1)))]


def slanted_band(x_top, y_top, x_bottom, y_bottom, weight):
    """A straight stroke between two heights, cut level at both ends."""
    dx, dy = x_bottom - x_top, y_bottom - y_top
    half = weight / 2.0 * math.hypot(dx, dy) / abs(dy)
    return [[(x_top - half, y_top), (x_top + half, y_top),
             (x_bottom + half, y_bottom), (x_bottom - half, y_bottom)]]


def polygon(points):
    return [list(points)]


def outlined(points, width):
    """The polygon with a border of the given width around it and round corners."""
    shapes = [polygon(points)]
    for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
        length = math.hypot(x1 - x0, y1 - y0)
        nx, ny = (y1 - y0) / length * width, -(x1 - x0) / length * width
        shapes.append([[(x0 + nx, y0 + ny), (x1 + nx, y1 + ny),
                        (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)]])
        shapes.append(disc(x0, y0, width))
    return shapes


def transform(shape, scale, dx, dy):
    return [[(x * scale + dx, y * scale + dy) for x, y in contour] for contour in shape]


# ---------------------------------------------------------------------------
# The scalable icon: a terminal with a datagram arrow, on a 256-unit square.
# The same list of parts gives the SVG and the large PNGs.

INK = (34, 38, 46)
BEZEL = (214, 218, 224)
BEZEL_SHADE = (158, 165, 175)
SCREEN_TOP = (20, 52, 104)
SCREEN_BOTTOM = (10, 26, 56)
PROMPT = (70, 230, 110)
TEXT_LINE = (110, 205, 255)
ARROW = (255, 196, 36)
ARROW_SHADE = (232, 140, 20)

ARROW_HEAD = [(194, 134), (246, 186), (194, 238), (194, 210), (168, 210), (168, 162), (194, 162)]
PACKETS = [(136, 164, 158, 208), (112, 172, 126, 200)]


def icon_parts():
    """(kind, geometry, paint) in painting order; paint is a colour or a gradient tuple."""
    parts = [
        ('rect', (58, 160, 102, 200), INK),
        ('rect', (66, 160, 94, 194), BEZEL_SHADE),
        ('rrect', (26, 190, 134, 222, 10), INK),
        ('rrect', (34, 197, 126, 215, 5), BEZEL),
        ('rrect', (10, 14, 214, 172, 24), INK),
        ('rrect', (18, 22, 206, 164, 17), BEZEL),
        ('rect', (18, 142, 206, 164), BEZEL_SHADE),
        ('rrect', (34, 36, 190, 138, 8), INK),
        ('rrect', (40, 42, 184, 132, 4), ('linear', (0, 42, 0, 132), SCREEN_TOP, SCREEN_BOTTOM)),
        ('poly', [(56, 56), (92, 78), (56, 100), (56, 88), (74, 78), (56, 68)], PROMPT),
        ('rect', (100, 56, 166, 66), TEXT_LINE),
        ('rect', (100, 73, 146, 83), TEXT_LINE),
        ('rect', (100, 100, 126, 110), PROMPT),
    ]
    for x0, y0, x1, y1 in PACKETS:
        parts.append(('rrect', (x0 - 7, y0 - 7, x1 + 7, y1 + 7, 6), INK))
        parts.append(('rect', (x0, y0, x1, y1), ARROW))
    parts.append(('outline', (ARROW_HEAD, 8), INK))
    parts.append(('poly', ARROW_HEAD, ARROW))
    parts.append(('poly', [(194, 210), (246, 186), (194, 238)], ARROW_SHADE))
    return parts


def _part_shapes(kind, geometry):
    if kind == 'rect':
        return [rect(*geometry)]
    if kind == 'rrect':
        return [rounded_rect(*geometry)]
    if kind == 'outline':
        return outlined(*geometry)
    return [polygon(geometry)]


def _part_paint(paint, scale, dx, dy):
    if isinstance(paint, tuple) and paint and paint[0] == 'linear':
        (x0, y0, x1, y1), start, end = paint[1], paint[2], paint[3]
        return linear_gradient(x0 * scale + dx, y0 * scale + dy,
                               x1 * scale + dx, y1 * scale + dy, start, end)
    return paint


def paint_icon(canvas, scale, dx=0.0, dy=0.0):
    for kind, geometry, paint in icon_parts():
        canvas.fill([transform(shape, scale, dx, dy) for shape in _part_shapes(kind, geometry)],
                    _part_paint(paint, scale, dx, dy))


def draw_icon_png(size):
    canvas = Canvas(size, size)
    paint_icon(canvas, size / 256.0)
    return png_rgba(canvas.rgba_rows())


def draw_icon_svg():
    def colour(rgb):
        return '#%02x%02x%02x' % tuple(rgb)

    def number(value):
        return ('%.2f' % value).rstrip('0').rstrip('.')

    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
             '  <title>Wirelark</title>']
    gradients = 0
    body = []
    definitions = []
    for kind, geometry, paint in icon_parts():
        if isinstance(paint, tuple) and paint and paint[0] == 'linear':
            gradients += 1
            name = 'gradient%d' % gradients
            (x0, y0, x1, y1), start, end = paint[1], paint[2], paint[3]
            definitions.append(
                '    <linearGradient id="%s" gradientUnits="userSpaceOnUse" x1="%s" y1="%s" x2="%s" y2="%s">'
                '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
                % (name, number(x0), number(y0), number(x1), number(y1), colour(start), colour(end)))
            fill = 'url(#%s)' % name
        else:
            fill = colour(paint)
        if kind == 'poly':
            points = ' '.join('%s,%s' % (number(x), number(y)) for x, y in geometry)
            body.append('  <polygon points="%s" fill="%s"/>' % (points, fill))
        elif kind == 'outline':
            points = ' '.join('%s,%s' % (number(x), number(y)) for x, y in geometry[0])
            body.append('  <polygon points="%s" fill="%s" stroke="%s" stroke-width="%s" '
                        'stroke-linejoin="round"/>' % (points, fill, fill, number(2 * geometry[1])))
        else:
            x0, y0, x1, y1 = geometry[:4]
            corner = ' rx="%s"' % number(geometry[4]) if kind == 'rrect' else ''
            body.append('  <rect x="%s" y="%s" width="%s" height="%s"%s fill="%s"/>'
                        % (number(x0), number(y0), number(x1 - x0), number(y1 - y0), corner, fill))
    if definitions:
        lines += ['  <defs>'] + definitions + ['  </defs>']
    return '\n'.join(lines + body + ['</svg>']) + '\n'


# ---------------------------------------------------------------------------
# Lettering for the banner: a geometric sans drawn from circles, stems and
# slanted strokes.

class Lettering:
    def __init__(self, x_height, weight):
        self.x = x_height
        self.w = weight
        self.cap = x_height * 1.36
        self.radius = x_height / 2.0 + weight * 0.06  # round letters overshoot a little

    def stem(self, left, bottom, top):
        return rect(left, -top, left + self.w, -bottom)

    def bowl(self, cx):
        return ring(cx, -self.x / 2.0, self.radius, self.radius - self.w)

    def glyph(self, letter):
        """Shapes on the baseline y = 0, y going down, and the advance width."""
        x, w, r = self.x, self.w, self.radius
        # Strokes that meet a stem end inside it, so the union has no seam.
        if letter == 'o':
            return [self.bowl(r)], 2 * r
        if letter == 'e':
            bar = w * 0.42
            reach = r + math.sqrt(r * r - bar * bar)
            return [arc_band(r, -x / 2.0, r, r - w, 2, 320),
                    rect(w * 0.5, -x / 2.0 - bar, reach, -x / 2.0 + bar)], 2 * r
        if letter == 'a':
            return [self.bowl(r), self.stem(2 * r - w, 0, x)], 2 * r
        if letter == 'n':
            half = r * 0.9
            return [self.stem(0, 0, x), arc_band(half, half - x, half, half - w, 0, 180),
                    self.stem(2 * half - w, 0, x - half)], 2 * half
        if letter == 'r':
            half = r * 0.86
            return [self.stem(0, 0, x), arc_band(half, half - x, half, half - w, 58, 180)], half * 1.5
        if letter == 'i':
            dot = w * 0.56
            return [self.stem(0, 0, x), disc(w / 2.0, -(x + w * 0.45 + dot), dot)], w
        if letter == 'l':
            return [self.stem(0, 0, self.cap)], w
        if letter == 'k':
            width = x * 0.78
            join = x * 0.42
            arm_half = w / 2.0 * 1.25
            return [self.stem(0, 0, self.cap),
                    slanted_band(width - arm_half, -x, w * 0.7, -(join - w * 0.3), w),
                    slanted_band(w * 1.5, -(join + w * 0.2), width - arm_half, 0, w * 1.02)], width
        if letter == 'v':
            width = x * 0.92
            return [slanted_band(w * 0.62, -x, width / 2.0, 0, w),
                    slanted_band(width - w * 0.62, -x, width / 2.0, 0, w)], width
        if letter == 'W':
            cap = self.cap
            width = cap * 1.36
            edge = w * 0.66
            return [slanted_band(edge, -cap, width * 0.26, 0, w),
                    slanted_band(width / 2.0, -cap, width * 0.26, 0, w),
                    slanted_band(width / 2.0, -cap, width * 0.74, 0, w),
                    slanted_band(width - edge, -cap, width * 0.74, 0, w)], width
        if letter == 'C':
            outer = self.cap / 2.0 + w * 0.08
            return [arc_band(outer, -self.cap / 2.0, outer, outer - w * 1.05, 48, 312)], outer * 1.86
        raise KeyError(letter)

    def text(self, string, left, baseline, spacing, kerning=None):
        shapes = []
        pen = left
        kerning = kerning or {}
        for i, letter in enumerate(string):
            glyph_shapes, advance = self.glyph(letter)
            shapes += [[[(pen + px, baseline + py) for px, py in contour] for contour in shape]
                       for shape in glyph_shapes]
            pen += advance + spacing + kerning.get(string[i:i + 2], 0.0)
        return shapes, pen - spacing - left


# ---------------------------------------------------------------------------
# Bitmap 136: the banner.

BANNER_WIDTH, BANNER_HEIGHT = 690, 108
# The terminal window shows roughly the left 460 x 97 pixels of the banner
# (its control is 306 x 60 dialog units), so the name and the maker's name
# stay inside that part and only the trail of datagrams runs beyond it.
PLATE_LEFT, PLATE_TOP, PLATE_BOTTOM, PLATE_RADIUS = 4, 6, 92, 10
PLATE_COLOURS = ((28, 74, 134), (14, 40, 82))  # top, bottom
NAME_COLOUR = (244, 247, 251)
MAKER_COLOUR = (255, 181, 46)
TEXT_LEFT, NAME_BASELINE, MAKER_BASELINE = 112, 60, 85
TRAIL_SIZES = (14, 12, 10, 8, 7, 6, 5, 4, 3, 3)
# Partly covered pixels on the plate's rounded corners are blended with this
# dark blue-grey instead of white: a soft light fringe would glow on a dark
# window background, while a dark one just looks like the plate's own edge.
EDGE_MATTE = (80, 88, 104)


def draw_banner_pixels():
    canvas = Canvas(BANNER_WIDTH, BANNER_HEIGHT)
    name_shapes, name_width = Lettering(x_height=34, weight=8.8).text(
        'Wirelark', TEXT_LEFT, NAME_BASELINE, spacing=5.5,
        kerning={'Wi': -3.0, 're': -1.0, 'ar': -1.0})
    maker_shapes, maker_width = Lettering(x_height=13, weight=3.4).text(
        'Corvane', 0, 0, spacing=2.6, kerning={'Co': -1.5})
    text_right = TEXT_LEFT + name_width
    plate_right = round(text_right) + 26

    canvas.fill([rounded_rect(PLATE_LEFT, PLATE_TOP, plate_right, PLATE_BOTTOM, PLATE_RADIUS)],
                linear_gradient(0, PLATE_TOP, 0, PLATE_BOTTOM, *PLATE_COLOURS))
    paint_icon(canvas, 76 / 256.0, 16, 11)
    canvas.fill(name_shapes, NAME_COLOUR)
    maker_left = text_right - maker_width
    canvas.fill([rect(TEXT_LEFT, MAKER_BASELINE - 13, round(maker_left) - 12, MAKER_BASELINE - 11)],
                MAKER_COLOUR)
    canvas.fill([transform(shape, 1.0, maker_left, MAKER_BASELINE) for shape in maker_shapes],
                MAKER_COLOUR)

    # Datagrams leaving the plate, on whole pixels so that their edges are crisp.
    centre = (PLATE_TOP + PLATE_BOTTOM) // 2
    left = plate_right + 10
    for size in TRAIL_SIZES:
        top = centre - size // 2
        canvas.fill([rect(left, top, left + size, top + size)], MAKER_COLOUR)
        left += size + 6 + size // 3

    rows = []
    for row in canvas.pixels:
        out = []
        for r, g, b, a in row:
            if a < 0.04:
                out.append(WHITE)  # the transparent colour
                continue
            if a < 1.0:
                r, g, b = (c * a + m * (1.0 - a) for c, m in zip((r, g, b), EDGE_MATTE))
            pixel = (round(r), round(g), round(b))
            out.append(pixel if pixel != WHITE else (254, 254, 254))
        rows.append(out)
    return rows


# ---------------------------------------------------------------------------

THEME_SIZES = (48, 64, 128, 256)


def build_all():
    files = {
        'icon128_32.png': draw_icon_indexed(ICON_32, 32),
        'icon128_16.png': draw_icon_indexed(ICON_16, 16),
        'bitmap134.bmp': draw_bitmap134(),
        'bitmap136.bmp': bmp_24bit(draw_banner_pixels()),
        'wirelark.svg': draw_icon_svg().encode('utf-8'),
    }
    for size in THEME_SIZES:
        files['wirelark_%d.png' % size] = draw_icon_png(size)
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--output', type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent,
                        help='directory for the image files (default: beside this script)')
    arguments = parser.parse_args()
    arguments.output.mkdir(parents=True, exist_ok=True)
    for name, data in build_all().items():
        (arguments.output / name).write_bytes(data)


if __name__ == '__main__':
    main()
