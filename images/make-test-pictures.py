#!/usr/bin/python3
"""Draws the display test pictures into OUTDIR, with testpictures.qrc naming them for the resources.

usage: make-test-pictures.py OUTDIR

Portrait 1404 x 1872, 8-bit gray: plain fields that show stuck or ghosting pixels, and pages of text in
several faces, sizes and tones that show blurred edges and leftovers of the previous picture. Besides them the
battery-life slideshow: gray bars, a portrait, a gray ramp, a checkerboard and a physics text page.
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


def bars():
    """Sixteen vertical bars from black to white: every gray level of the panel side by side."""
    image = Image.new("L", (WIDTH, HEIGHT), 255)
    draw = ImageDraw.Draw(image)
    for i in range(16):
        draw.rectangle((i * WIDTH // 16, 0, (i + 1) * WIDTH // 16 - 1, HEIGHT - 1), fill=i * 17)
    return image


def girl():
    """A drawn portrait: soft round shapes in mid grays, where ghosting and banding show first."""
    image = Image.new("L", (WIDTH, HEIGHT), 235)
    draw = ImageDraw.Draw(image)
    cx = WIDTH // 2
    draw.ellipse((cx - 520, 260, cx + 520, 1500), fill=60)                 # hair
    draw.rectangle((cx - 520, 880, cx + 520, 1700), fill=60)
    draw.rectangle((cx - 150, 1150, cx + 150, 1450), fill=190)              # neck
    draw.ellipse((cx - 650, 1400, cx + 650, 2400), fill=110)                # shoulders
    draw.ellipse((cx - 380, 420, cx + 380, 1320), fill=205)                 # face
    for side in (-1, 1):
        ex = cx + side * 160
        draw.ellipse((ex - 90, 760, ex + 90, 840), fill=250)                # eyes
        draw.ellipse((ex - 40, 765, ex + 40, 835), fill=30)
        draw.arc((ex - 110, 680, ex + 110, 760), 200, 340, fill=40, width=12)
    draw.line((cx, 850, cx - 30, 1010, cx + 10, 1020), fill=150, width=8)   # nose
    draw.chord((cx - 150, 1050, cx + 150, 1170), 0, 180, fill=120)          # mouth
    return image


def grayscale():
    """A smooth ramp from white at the top to black at the bottom."""
    image = Image.new("L", (WIDTH, HEIGHT))
    image.putdata([255 - y * 255 // (HEIGHT - 1) for y in range(HEIGHT) for _ in range(WIDTH)])
    return image


def checkered():
    """Black and white squares: the sharpest edges and the largest swings."""
    image = Image.new("L", (WIDTH, HEIGHT), 255)
    draw = ImageDraw.Draw(image)
    size = 117
    for row in range(HEIGHT // size + 1):
        for col in range(WIDTH // size + 1):
            if (row + col) % 2:
                draw.rectangle((col * size, row * size, col * size + size - 1, row * size + size - 1), fill=0)
    return image


PHYSICS = (
    "Modern physics rests on two pillars. Relativity says that the speed of light is the same for every "
    "observer, so that time and length depend on how one moves, and that mass and energy are one: E = mc2. "
    "Quantum mechanics says that light and matter come in quanta, that a particle is described by a wave "
    "of probability, and that position and momentum cannot both be known exactly. Together they explain "
    "why atoms are stable, why the sun shines, how a transistor switches and how a display of charged "
    "pigment particles keeps its picture without power. "
)


def modern_physics():
    image = Image.new("L", (WIDTH, HEIGHT), 255)
    draw = ImageDraw.Draw(image)
    title = font("LiberationSerif-Bold.ttf", 90)
    draw.text((MARGIN, MARGIN), "Modern Physics", font=title, fill=0)
    f = font("LiberationSerif-Regular.ttf", 44)
    ascent, descent = f.getmetrics()
    y = MARGIN + 180
    for line in wrap(draw, (PHYSICS * 4).split(), f, WIDTH - 2 * MARGIN):
        if y + ascent + descent > HEIGHT - MARGIN:
            break
        draw.text((MARGIN, y), line, font=f, fill=0)
        y += ascent + descent + 12
    return image


SLIDESHOW = {"bars": bars, "girl": girl, "grayscale": grayscale, "checkered": checkered,
             "modernphysics": modern_physics}


def pictures():
    for name, gray in FIELDS.items():
        yield name, Image.new("L", (WIDTH, HEIGHT), gray)
    for name, style in TEXT_PAGES.items():
        yield name, text_page(*style)
    for name, draw in SLIDESHOW.items():
        yield name, draw()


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
