"""Where the window's on-screen keyboard has its keys on the panel, as its layout places them: across the
window's width at the bottom, a third of its height, rows centred, the HIDE/space/OK row at the bottom."""
WIDTH, HEIGHT = 1404, 1872
TOP = HEIGHT - HEIGHT // 3

FULL = ["~@#$%^&*()+|<>", "1234567890=?[]", "qwertyuiop-_{}", "asdfghjkl;:", "zxcvbnm,./"]
NUMBERS = ["123-", "456.", "789:", "0"]
# Pages above the keyboard end where it starts.
PAGE_BOTTOM = TOP


class Keyboard:
    def __init__(self, number_pad=False):
        self.rows = NUMBERS if number_pad else FULL
        self.number_pad = number_pad
        self.key_width = WIDTH / (len(self.rows[0]) + 2)
        self.key_height = (HEIGHT / 3) / (len(self.rows) + 1.5)
        key_h = self.key_height - 5
        column_height = (len(self.rows) + 1) * key_h + len(self.rows) * 5
        self.column_top = TOP + (HEIGHT / 3) - 10 - column_height

    def _row_top(self, i):
        return self.column_top + i * (self.key_height - 5 + 5)

    def key(self, char):
        """Centre of the key that types `char` (lower case; shift gives the upper case)."""
        for i, row in enumerate(self.rows):
            j = row.find(char)
            if j < 0:
                continue
            key_w = self.key_width - 5
            row_width = len(row) * key_w + (len(row) - 1) * 5
            left = WIDTH / 2 - row_width / 2
            return round(left + j * self.key_width + key_w / 2), round(self._row_top(i) + (self.key_height - 5) / 2)
        if char == " " and not self.number_pad:
            return WIDTH // 2, self._bottom_row_y()
        raise KeyError(char)

    def _bottom_row_y(self):
        return round(self._row_top(len(self.rows)) + (self.key_height - 5) / 2)

    def ok(self):
        return round(WIDTH - self.key_width / 2 - self.key_width), self._bottom_row_y()

    def hide(self):
        return round(self.key_width / 2 + self.key_width), self._bottom_row_y()

    def shift(self):
        return 60, round(HEIGHT - self.key_height * 1.5 - 75)
