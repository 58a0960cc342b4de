#!/usr/bin/python3
"""Draws the plug-in's twelve images into resources/ as 8-bit RGBA PNG files.

The PNG files are committed, so a build never needs this script; run it again only to change the
artwork: /usr/bin/python3 scripts/make-images.py  (Debian's python3-pil).
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESOURCES = os.path.join(ROOT, "resources")
FONT = os.path.join(RESOURCES, "OpenSans-Regular.ttf")

CREAM = (0xFD, 0xFC, 0xE8, 255)
GOLD = (0xEA, 0xC7, 0x8C, 255)
DARK_TEAL = (0x2A, 0x3C, 0x3A)

# Shapes are drawn this many times larger and shrunk, which smooths their edges.
OVERSAMPLE = 4


def canvas(width, height, scale=OVERSAMPLE):
    image = Image.new("RGBA", (width * scale, height * scale), (0, 0, 0, 0))
    return image, ImageDraw.Draw(image), scale


def finish(image, width, height):
    if image.size != (width, height):
        image = image.resize((width, height), Image.LANCZOS)
    return image


def save(image, name, size):
    assert image.size == size, (name, image.size, size)
    assert image.mode == "RGBA", name
    image.save(os.path.join(RESOURCES, name), optimize=True)


def background():
    """A dark teal field that darkens towards the edges, with a faint diagonal grain."""
    width, height = 768, 580
    image = Image.new("RGBA", (width, height))
    pixels = image.load()
    cx, cy = width * 0.5, height * 0.42
    reach = math.hypot(cx, height - cy)
    for y in range(height):
        for x in range(width):
            d = min(1.0, math.hypot(x - cx, y - cy) / reach)
            shade = 1.0 - 0.45 * d * d
            grain = 0.035 * math.sin((x + y) * 0.21) * math.sin((x - y) * 0.057)
            level = shade + grain
            r, g, b = (int(max(0, min(255, round(c * level)))) for c in (0x24, 0x36, 0x34))
            pixels[x, y] = (r, g, b, 255)
    return image


def wordmark(width, height):
    """"Norvane" in cream, with a small gold square of dots before it; transparent around."""
    image = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    mark = int(height * 0.62)
    gap = int(height * 0.22)
    dot = mark / 3.0
    top = (height - mark) / 2.0
    for row in range(3):
        for column in range(3):
            if (row + column) % 2 == 0:
                x0 = column * dot + dot * 0.12
                y0 = top + row * dot + dot * 0.12
                draw.ellipse([x0, y0, x0 + dot * 0.76, y0 + dot * 0.76], fill=GOLD)
    text = "Norvane"
    size = height
    left = mark + gap
    while size > 4:
        font = ImageFont.truetype(FONT, size)
        box = draw.textbbox((0, 0), text, font=font)
        if box[2] - box[0] <= width - left - 2 and box[3] - box[1] <= height * 0.7:
            break
        size -= 1
    box = draw.textbbox((0, 0), text, font=font)
    y = (height - (box[3] - box[1])) / 2.0 - box[1]
    draw.text((left - box[0], y), text, font=font, fill=CREAM)
    return image


def gear():
    size = 256
    image, draw, s = canvas(size, size)
    c = size * s / 2.0
    teeth = 8
    outer, inner, hole = 118 * s, 92 * s, 40 * s
    points = []
    for i in range(teeth * 4):
        angle = 2 * math.pi * i / (teeth * 4) - math.pi / 2
        radius = outer if i % 4 in (1, 2) else inner
        points.append((c + radius * math.cos(angle), c + radius * math.sin(angle)))
    draw.polygon(points, fill=CREAM)
    draw.ellipse([c - inner * 0.98, c - inner * 0.98, c + inner * 0.98, c + inner * 0.98], fill=CREAM)
    draw.ellipse([c - hole, c - hole, c + hole, c + hole], fill=(0, 0, 0, 0))
    return finish(image, size, size)


def pitch_icon(up):
    """An arrow with "12" beside it: one octave up or down."""
    size = 360
    image, draw, s = canvas(size, size)
    stem_x = 120 * s
    head = [(stem_x - 70 * s, 150 * s), (stem_x + 70 * s, 150 * s), (stem_x, 60 * s)]
    stem = [stem_x - 22 * s, 140 * s, stem_x + 22 * s, 300 * s]
    if not up:
        head = [(x, size * s - y) for x, y in head]
        stem = [stem[0], size * s - stem[3], stem[2], size * s - stem[1]]
    draw.polygon(head, fill=CREAM)
    draw.rectangle(stem, fill=CREAM)
    font = ImageFont.truetype(FONT, 120 * s)
    label = "12"
    box = draw.textbbox((0, 0), label, font=font)
    draw.text((300 * s - (box[2] - box[0]) / 2 - box[0], 180 * s - (box[3] + box[1]) / 2), label,
              font=font, fill=CREAM)
    return finish(image, size, size)


def reverse_icon():
    """A three-quarter circle ending in an arrow head that points back."""
    size = 375
    image, draw, s = canvas(size, size)
    c = size * s / 2.0
    radius, thickness = 120 * s, 34 * s
    draw.arc([c - radius, c - radius, c + radius, c + radius], start=-60, end=200, fill=CREAM,
             width=int(thickness))
    angle = math.radians(-60)
    tip_x, tip_y = c + radius * math.cos(angle), c + radius * math.sin(angle)
    along = (math.sin(angle), -math.cos(angle))  # backwards along the circle
    out = (math.cos(angle), math.sin(angle))
    length, half = 80 * s, 58 * s
    draw.polygon([
        (tip_x + out[0] * half, tip_y + out[1] * half),
        (tip_x - out[0] * half, tip_y - out[1] * half),
        (tip_x + along[0] * length, tip_y + along[1] * length),
    ], fill=CREAM)
    return finish(image, size, size)


def record_icon():
    size = 600
    image, draw, s = canvas(size, size, 2)
    c = size * s / 2.0
    r = 190 * s
    draw.ellipse([c - r, c - r, c + r, c + r], fill=GOLD)
    return finish(image, size, size)


def play_icon():
    size = 600
    image, draw, s = canvas(size, size, 2)
    draw.polygon([(200 * s, 120 * s), (200 * s, 480 * s), (500 * s, 300 * s)], fill=CREAM)
    return finish(image, size, size)


def pause_icon():
    size = 600
    image, draw, s = canvas(size, size, 2)
    draw.rectangle([170 * s, 130 * s, 260 * s, 470 * s], fill=CREAM)
    draw.rectangle([340 * s, 130 * s, 430 * s, 470 * s], fill=CREAM)
    return finish(image, size, size)


def page_arrow(pointing_right):
    """An outlined triangle: the page arrows of the settings panels."""
    size = 256
    image, draw, s = canvas(size, size)
    points = [(80 * s, 40 * s), (80 * s, 216 * s), (200 * s, 128 * s)]
    if not pointing_right:
        points = [(size * s - x, y) for x, y in points]
    draw.line(points + [points[0], points[1]], fill=CREAM, width=14 * s, joint="curve")
    return finish(image, size, size)


def main():
    if not os.path.exists(FONT):
        sys.exit("missing " + FONT)
    save(background(), "background.png", (768, 580))
    save(wordmark(289, 70), "logo.png", (289, 70))
    save(wordmark(3603, 873), "logo_large.png", (3603, 873))
    save(gear(), "settings.png", (256, 256))
    save(pitch_icon(True), "pitch_up.png", (360, 360))
    save(pitch_icon(False), "pitch_down.png", (360, 360))
    save(reverse_icon(), "reverse.png", (375, 375))
    save(record_icon(), "record.png", (600, 600))
    save(play_icon(), "play.png", (600, 600))
    save(pause_icon(), "pause.png", (600, 600))
    save(page_arrow(False), "previous_arrow.png", (256, 256))
    save(page_arrow(True), "next_arrow.png", (256, 256))


if __name__ == "__main__":
    main()
