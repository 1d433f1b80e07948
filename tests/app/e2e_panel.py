"""Reading text off the panel: a line of the application's monospace font is compared, glyph cell by glyph
cell, with the same text drawn here in the same font. Enough to tell which text a page shows without golden
images."""
from PIL import Image, ImageChops, ImageDraw, ImageFont

FONT = "/usr/share/fonts/ttf/LiberationMono-Bold.ttf"
INK = 128  # the Mono waveform's threshold
CHARSET = [chr(c) for c in range(33, 127)]


def _ink(image):
    """Black-on-white 1-bit mask of an 8-bit gray image: 255 where there is ink."""
    return image.point(lambda v: 255 if v < INK else 0, mode="L")


def bands(panel, box, gap=3):
    """The (top, bottom) row ranges with ink inside box = (left, top, right, bottom), top to bottom."""
    region = _ink(panel.crop(box))
    width, height = region.size
    rows = [region.crop((0, y, width, y + 1)).getbbox() is not None for y in range(height)]
    found, start, blank = [], None, 0
    for y, inked in enumerate(rows + [False] * (gap + 1)):
        if inked:
            if start is None:
                start = y
            blank = 0
        elif start is not None:
            blank += 1
            if blank > gap:
                found.append((box[1] + start, box[1] + y - blank + 1))
                start, blank = None, 0
    return found


class Reader:
    def __init__(self, root, pixel_size):
        self.font = ImageFont.truetype(root.host_path(FONT), pixel_size)
        self.advance = self.font.getlength("M")
        self._glyphs = {}

    def _render(self, text):
        width = int(self.advance * (len(text) + 2))
        height = int(self.font.size * 2)
        image = Image.new("L", (width, height), 255)
        ImageDraw.Draw(image).text((self.advance, self.font.size // 2), text, font=self.font, fill=0)
        return _ink(image)

    def matches(self, panel, box, text):
        """Whether the ink inside box is exactly `text` in this font: the same extent, and each glyph cell more
        like the glyph of `text` than like any other printable character."""
        shown = _ink(panel.crop(box))
        shown_box = shown.getbbox()
        drawn = self._render(text)
        drawn_box = drawn.getbbox()
        if shown_box is None or drawn_box is None:
            return shown_box is None and drawn_box is None
        if abs((shown_box[2] - shown_box[0]) - (drawn_box[2] - drawn_box[0])) > 3:
            return False
        dx = shown_box[0] - drawn_box[0]
        dy = shown_box[1] - drawn_box[1]
        top = drawn_box[1] - 3
        height = max(shown_box[3] - shown_box[1], drawn_box[3] - drawn_box[1]) + 6
        first = len(text) - len(text.lstrip(" "))
        for i, char in enumerate(text[first:].rstrip(" ")):
            x = int(self.advance * (first + 1 + i))
            cell = (x + dx, top + dy, x + dx + int(self.advance), top + dy + height)
            scores = {c: self._difference(shown, cell, self._glyph(c, top, height)) for c in CHARSET}
            if char == " ":
                if shown.crop(cell).getbbox() is not None:
                    return False
            elif scores[char] > min(scores.values()) + 0.01:
                return False
        return True

    def _glyph(self, char, top, height):
        key = (char, top, height)
        if key not in self._glyphs:
            x = int(self.advance)
            self._glyphs[key] = self._render(char).crop((x, top, x + x, top + height))
        return self._glyphs[key]

    @staticmethod
    def _difference(shown, cell, glyph):
        """The smallest share of differing ink between a glyph and the shown cell, within a pixel's shift."""
        best = 1.0
        for sx in (-1, 0, 1):
            for sy in (-1, 0, 1):
                shifted = shown.crop((cell[0] + sx, cell[1] + sy, cell[2] + sx, cell[3] + sy))
                union = _count(ImageChops.lighter(shifted, glyph))
                if union:
                    best = min(best, _count(ImageChops.difference(shifted, glyph)) / union)
        return best

    def find(self, panel, box, text):
        """Whether one of the lines inside box shows `text`."""
        return any(self.matches(panel, (box[0], top - 2, box[2], bottom + 2), text)
                   for top, bottom in bands(panel, box))


def _count(mask):
    return mask.histogram()[255]
