#!/usr/bin/python3
"""Draws the display test pictures into OUTDIR, with testpictures.qrc naming them for the resources.

usage: make-test-pictures.py OUTDIR

Portrait 1404 x 1872, 8-bit gray: plain fields that show stuck or ghosting pixels, and pages of text in
several faces, sizes and tones that show blurred edges and leftovers of the previous picture.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

WIDTH, HEIGHT = 1404, 1872
FONT_DIR = "/usr/share/fonts/truetype/liberation"
MARGIN = 90

FIELDS = {"white": 255, "dark": 0, "gray": 128}

PROSE = (
    "Electrophoretic ink keeps its picture without power: every pixel is a layer of tiny capsules in which "
    "dark and light pigments move when a voltage is applied across them. A waveform is the sequence of "
    "voltages that takes a pixel from one gray level to another; a fast waveform flips only between black "
    "and white, a slow one reaches the sixteen shades of gray in between. When a pixel is driven badly it "
    "keeps a faint trace of what it showed before, and the eye finds such ghosts most easily in plain "
    "fields and in the thin strokes of small letters. Read every line of this page from the top left to "
    "the bottom right and look for letters that are broken, blurred, doubled or shifted, for dots that stay "
    "dark on white paper or light on black, and for bands where the tone is not even. "
    "The quick brown fox jumps over the lazy dog. 0123456789 +-*/=%&#@ ([{<>}]) ?!.,;: "
)

# Name: (face, pixel size, ink, paper). The pages step from small print to large, through the faces and
# through inks and papers other than black on white.
TEXT_PAGES = {
    "text": ("LiberationSerif-Regular.ttf", 40, 0, 255),
    "text-1": ("LiberationSerif-Regular.ttf", 18, 0, 255),
    "text-2": ("LiberationSans-Regular.ttf", 22, 0, 255),
    "text-3": ("LiberationMono-Regular.ttf", 26, 0, 255),
    "text-4": ("LiberationSerif-Bold.ttf", 30, 0, 255),
    "text-5": ("LiberationSans-Bold.ttf", 34, 80, 255),
    "text-6": ("LiberationSerif-Italic.ttf", 40, 0, 200),
    "text-7": ("LiberationSans-Regular.ttf", 48, 0, 255),
    "text-8": ("LiberationMono-Bold.ttf", 56, 255, 0),
    "text-9": ("LiberationSerif-Regular.ttf", 72, 0, 255),
}


def font(face, size):
    try:
        return ImageFont.truetype(os.path.join(FONT_DIR, face), size)
    except OSError:
        return ImageFont.load_default()


def wrap(draw, words, f, width):
    lines, line = [], ""
    for word in words:
        candidate = word if not line else line + " " + word
        if draw.textlength(candidate, font=f) <= width:
            line = candidate
        else:
            lines.append(line)
            line = word
    if line:
        lines.append(line)
    return lines


def text_page(face, size, ink, paper):
    image = Image.new("L", (WIDTH, HEIGHT), paper)
    draw = ImageDraw.Draw(image)
    f = font(face, size)
    ascent, descent = f.getmetrics()
    step = ascent + descent + size // 4
    words = PROSE.split()
    y, paragraph = MARGIN, 0
    while y + step <= HEIGHT - MARGIN:
        # Each paragraph starts a little further into the prose, so no two look alike.
        start = (paragraph * 17) % len(words)
        for line in wrap(draw, words[start:] + words[:start], f, WIDTH - 2 * MARGIN)[:6]:
            if y + step > HEIGHT - MARGIN:
                break
            draw.text((MARGIN, y), line, font=f, fill=ink)
            y += step
        y += step // 2
        paragraph += 1
    return image


def pictures():
    for name, gray in FIELDS.items():
        yield name, Image.new("L", (WIDTH, HEIGHT), gray)
    for name, style in TEXT_PAGES.items():
        yield name, text_page(*style)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-test-pictures.py OUTDIR")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    names = []
    for name, image in pictures():
        image.save(os.path.join(outdir, name + ".png"))
        names.append(name)
    entries = "".join('    <file alias="%s.png">%s.png</file>\n' % (n, n) for n in names)
    with open(os.path.join(outdir, "testpictures.qrc"), "w") as qrc:
        qrc.write('<RCC>\n  <qresource prefix="/">\n%s  </qresource>\n</RCC>\n' % entries)


if __name__ == "__main__":
    main()
