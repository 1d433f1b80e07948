#!/usr/bin/python3
"""Draws the device image's full-screen pictures of /usr/share/misc/ into OUTDIR.

usage: make-misc-pictures.py OUTDIR

Portrait 1404 x 1872, 8-bit gray, black on white with a few gray tones, as the panel shows them.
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


def centred_text(draw, y, text, size, fill=0):
    f = font(size)
    left, top, right, bottom = draw.textbbox((0, 0), text, font=f)
    draw.text(((WIDTH - (right - left)) // 2 - left, y), text, font=f, fill=fill)


def canvas():
    image = Image.new("L", (WIDTH, HEIGHT), 255)
    draw = ImageDraw.Draw(image)
    draw.rectangle((20, 20, WIDTH - 21, HEIGHT - 21), outline=0, width=12)
    return image, draw


def starting():
    image, draw = canvas()
    # Three gray bars: a quick look tells whether gray levels reach the panel.
    for i, gray in enumerate((0, 96, 176)):
        draw.rectangle((202 + i * 340, 560, 202 + i * 340 + 320, 880), fill=gray)
    centred_text(draw, 1040, "noteva", 180)
    centred_text(draw, 1300, "Starting...", 110, fill=64)
    return image


def crashed():
    image, draw = canvas()
    draw.line((302, 400, 1102, 1200), fill=0, width=90)
    draw.line((1102, 400, 302, 1200), fill=0, width=90)
    centred_text(draw, 1360, "Application crashed", 100)
    centred_text(draw, 1520, "Please restart the device", 64, fill=64)
    return image


def poweroff():
    image, draw = canvas()
    draw.arc((402, 400, 1002, 1000), start=300, end=240, fill=0, width=60)
    draw.rectangle((672, 340, 732, 720), fill=0)
    centred_text(draw, 1200, "Device OFF", 130)
    return image


def batteryempty():
    image, draw = canvas()
    draw.rectangle((352, 500, 1002, 900), outline=0, width=40)
    draw.rectangle((1002, 620, 1072, 780), fill=0)
    draw.rectangle((392, 540, 452, 860), fill=0)
    centred_text(draw, 1100, "Battery empty", 130)
    centred_text(draw, 1300, "Please charge the device", 64, fill=64)
    return image


PICTURES = {
    "starting.png": starting,
    "crashed.png": crashed,
    "poweroff.png": poweroff,
    "batteryempty.png": batteryempty,
}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-misc-pictures.py OUTDIR")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, draw in PICTURES.items():
        draw().save(os.path.join(outdir, name))


if __name__ == "__main__":
    main()
