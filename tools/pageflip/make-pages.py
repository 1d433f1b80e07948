#!/usr/bin/python3
"""Draws the bench tools' test pages /usr/share/misc/page-0.png ... page-4.png into OUTDIR.

usage: make-pages.py OUTDIR

Portrait 1404 x 1872, each page in another PNG pixel layout so that the pages exercise the decoder:
0 grey 8 bits, 1 RGB, 2 palette of 16 entries, 3 grey 1 bit, 4 palette of 256 entries. Every page has a
black band on its last two rows: the slideshow draws the first of them but not the last.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

WIDTH, HEIGHT = 1404, 1872
FONT_DIR = "/usr/share/fonts/truetype/liberation"


def font(size):
    try:
        return ImageFont.truetype(os.path.join(FONT_DIR, "LiberationSans-Bold.ttf"), size)
    except OSError:
        return ImageFont.load_default()


def frame(draw, number, label, ink=0):
    draw.rectangle((20, 20, WIDTH - 21, HEIGHT - 21), outline=ink, width=12)
    draw.text((80, 60), "PAGE %d" % number, font=font(160), fill=ink)
    draw.text((80, 260), label, font=font(56), fill=ink)
    draw.rectangle((0, HEIGHT - 2, WIDTH - 1, HEIGHT - 1), fill=ink)


def grey8():
    image = Image.new("L", (WIDTH, HEIGHT), 255)
    draw = ImageDraw.Draw(image)
    # A ramp of all 256 levels, then sixteen steps.
    for x in range(100, WIDTH - 100):
        level = (x - 100) * 255 // (WIDTH - 201)
        draw.line((x, 400, x, 900), fill=level)
    step = (WIDTH - 200) // 16
    for i in range(16):
        draw.rectangle((100 + i * step, 1000, 100 + (i + 1) * step - 1, 1500), fill=i * 17)
    frame(draw, 0, "grey, 8 bits")
    return image, {}


def rgb():
    image = Image.new("RGB", (WIDTH, HEIGHT), (255, 255, 255))
    draw = ImageDraw.Draw(image)
    colours = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 255, 255), (255, 0, 255), (255, 255, 0),
               (128, 128, 128)]
    bar = (HEIGHT - 600) // len(colours)
    for i, colour in enumerate(colours):
        draw.rectangle((100, 400 + i * bar, WIDTH - 101, 400 + (i + 1) * bar - 20), fill=colour)
    frame(draw, 1, "RGB, 8 bits per channel", ink=(0, 0, 0))
    return image, {}


def palette16():
    image = Image.new("P", (WIDTH, HEIGHT), 15)
    image.putpalette([v for i in range(16) for v in (i * 17, i * 17, i * 17)])
    draw = ImageDraw.Draw(image)
    # Checkerboards of every tone.
    cell = 48
    for i in range(16):
        x0 = 100 + (i % 4) * 300
        y0 = 400 + (i // 4) * 330
        for cy in range(6):
            for cx in range(6):
                tone = i if (cx + cy) % 2 == 0 else 15 - i
                draw.rectangle((x0 + cx * cell, y0 + cy * cell, x0 + (cx + 1) * cell - 1,
                                y0 + (cy + 1) * cell - 1), fill=tone)
    frame(draw, 2, "palette, 16 entries", ink=0)
    return image, {"bits": 4}


def grey1():
    image = Image.new("1", (WIDTH, HEIGHT), 1)
    draw = ImageDraw.Draw(image)
    # Lines one, two and four pixels wide: sharpness and the Mono waveform.
    x = 100
    for width in (1, 2, 4):
        for _ in range(20):
            draw.rectangle((x, 400, x + width - 1, 1600), fill=0)
            x += 2 * width
        x += 60
    draw.ellipse((500, 1100, 1300, 1700), outline=0, width=6)
    frame(draw, 3, "grey, 1 bit")
    return image, {}


def palette256():
    image = Image.new("P", (WIDTH, HEIGHT), 255)
    image.putpalette([v for i in range(256) for v in (i, i, i)])
    draw = ImageDraw.Draw(image)
    # Concentric squares stepping through the palette.
    for i in range(0, 560, 8):
        draw.rectangle((140 + i, 400 + i, WIDTH - 141 - i, HEIGHT - 300 - i), outline=(i * 255) // 560, width=8)
    frame(draw, 4, "palette, 256 entries", ink=0)
    return image, {}


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    for number, make in enumerate((grey8, rgb, palette16, grey1, palette256)):
        image, options = make()
        path = os.path.join(outdir, "page-%d.png" % number)
        image.save(path + ".tmp", format="PNG", **options)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
