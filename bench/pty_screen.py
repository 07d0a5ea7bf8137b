"""A small terminal for the pty drivers: follows the bytes a program writes well enough to know
where the cursor is and what each screen row shows, so that cursor-position queries get the real
answer.

It knows printable text (with autowrap and wide characters), CR, LF, BS, cursor moves (CUP, HVP,
CUU, CUD, CUF, CUB, CNL, CPL, CHA, VPA), erasing (ED 0-3, EL 0-2), scroll regions (DECSTBM), index
and reverse index, save and restore of the cursor (ESC 7 / ESC 8) and the autowrap mode (?7);
every other sequence is consumed and ignored.

  screen = Screen(120, 40)
  for query in screen.feed(chunk):   # one entry per "ESC[6n" in the chunk, in order
      os.write(master, screen.answer(query))
"""
import codecs
import re
import unicodedata

# A control sequence, an escape with one final byte, or a run of printable text.
TOKEN = re.compile(r"\x1b\[([0-9;?<>=]*)([ -/]*)([@-~])|\x1b([78DEMc=>()#%])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|"
                   r"([\r\n\b\x07\t])|([^\x00-\x1f\x7f\x1b]+)|[\x00-\x1f\x7f]")
ASCII_OR_NOT = re.compile(r"[ -~]+|[^ -~]+")
INCOMPLETE = re.compile(r"\x1b(\[[0-9;?<>=]*[ -/]*|\][^\x07\x1b]*\x1b?)?$")


def char_width(char):
    if unicodedata.combining(char):
        return 0
    return 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1


class Screen:
    def __init__(self, columns, rows):
        self.columns, self.rows = columns, rows
        self.grid = [[" "] * columns for _ in range(rows)]
        self.row, self.col = 0, 0
        self.pending_wrap = False
        self.autowrap = True
        self.top, self.bottom = 0, rows - 1
        self.saved = (0, 0)
        self.decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        self.rest = ""
        self.queries = 0
        self.scrolled_out = 0  # rows pushed off the top into a scrollback

    def feed(self, data):
        """Applies `data`; returns the cursor answers due, one per query, in order."""
        text = self.rest + self.decoder.decode(data)
        cut = INCOMPLETE.search(text)
        if cut:
            text, self.rest = text[:cut.start()], text[cut.start():]
        else:
            self.rest = ""
        answers = []
        for match in TOKEN.finditer(text):
            params, _, final, escape, control, printable = match.groups()
            if printable is not None:
                self.print(printable)
            elif final is not None:
                if final == "n" and params == "6":
                    self.queries += 1
                    answers.append(f"\x1b[{self.row + 1};{self.col + 1}R".encode())
                elif final == "c" and params in ("", "0"):
                    # The primary device attributes, which every terminal answers.
                    answers.append(b"\x1b[?62;22c")
                else:
                    self.csi(params, final)
            elif escape is not None:
                self.escape(escape)
            elif control is not None:
                self.control(control)
        return answers

    def line_feed(self):
        self.pending_wrap = False
        if self.row == self.bottom:
            self.scroll_up()
        elif self.row < self.rows - 1:
            self.row += 1

    def scroll_up(self):
        if self.top == 0:
            self.scrolled_out += 1
        del self.grid[self.top]
        self.grid.insert(self.bottom, [" "] * self.columns)

    def reverse_index(self):
        self.pending_wrap = False
        if self.row == self.top:
            del self.grid[self.bottom]
            self.grid.insert(self.top, [" "] * self.columns)
        elif self.row > 0:
            self.row -= 1

    def print(self, text):
        # Runs of ASCII are laid into the rows a row at a time: a long answer is megabytes of it,
        # and a character at a time the model would be slower than the program it follows.
        for run in ASCII_OR_NOT.findall(text):
            if run[0] >= " " and run[0] <= "~":
                self.print_ascii(run)
            else:
                self.print_chars(run)

    def print_ascii(self, text):
        at, end = 0, len(text)
        while at < end:
            if self.pending_wrap:
                if self.autowrap:
                    self.col = 0
                    self.line_feed()
                else:
                    self.col = self.columns - 1
                self.pending_wrap = False
            row = self.grid[self.row]
            room = self.columns - self.col
            if not self.autowrap and end - at > room:
                # Without autowrap every character past the edge lands in the last column.
                row[self.col:self.columns - 1] = text[at:at + room - 1]
                row[self.columns - 1] = text[end - 1]
                self.col = self.columns - 1
                return
            piece = text[at:at + room]
            row[self.col:self.col + len(piece)] = piece
            at += len(piece)
            if self.col + len(piece) >= self.columns:
                self.col = self.columns - 1
                self.pending_wrap = self.autowrap
            else:
                self.col += len(piece)

    def print_chars(self, text):
        for char in text:
            width = char_width(char)
            if width == 0:
                continue
            if self.pending_wrap or self.col + width > self.columns:
                if self.autowrap:
                    self.col = 0
                    self.line_feed()
                else:
                    self.col = self.columns - width
                self.pending_wrap = False
            self.grid[self.row][self.col] = char
            if width == 2 and self.col + 1 < self.columns:
                self.grid[self.row][self.col + 1] = ""
            if self.col + width >= self.columns:
                self.col = self.columns - 1
                self.pending_wrap = self.autowrap
            else:
                self.col += width

    def control(self, char):
        if char == "\r":
            self.col, self.pending_wrap = 0, False
        elif char == "\n":
            self.line_feed()
        elif char == "\b":
            self.col, self.pending_wrap = max(self.col - 1, 0), False
        elif char == "\t":
            self.col = min((self.col // 8 + 1) * 8, self.columns - 1)

    def escape(self, char):
        if char == "7":
            self.saved = (self.row, self.col)
        elif char == "8":
            self.row, self.col = self.saved
            self.pending_wrap = False
        elif char == "D":
            self.line_feed()
        elif char == "E":
            self.col = 0
            self.line_feed()
        elif char == "M":
            self.reverse_index()

    def move_to(self, row, col):
        self.row = min(max(row, 0), self.rows - 1)
        self.col = min(max(col, 0), self.columns - 1)
        self.pending_wrap = False

    def erase(self, row, start, end):
        self.grid[row][start:end] = [" "] * (end - start)

    def csi(self, params, final):
        if params.startswith("?"):
            if params[1:] == "7" and final in "hl":
                self.autowrap = final == "h"
            return
        if any(c in params for c in "<>="):
            return
        numbers = [int(p) if p else 0 for p in params.split(";")] if params else []
        first = numbers[0] if numbers else 0
        count = max(first, 1)
        if final in "Hf":
            row = numbers[0] if numbers else 1
            col = numbers[1] if len(numbers) > 1 else 1
            self.move_to(max(row, 1) - 1, max(col, 1) - 1)
        elif final == "A":
            self.move_to(self.row - count, self.col)
        elif final == "B":
            self.move_to(self.row + count, self.col)
        elif final == "C":
            self.move_to(self.row, self.col + count)
        elif final == "D":
            self.move_to(self.row, self.col - count)
        elif final == "E":
            self.move_to(self.row + count, 0)
        elif final == "F":
            self.move_to(self.row - count, 0)
        elif final == "G":
            self.move_to(self.row, count - 1)
        elif final == "d":
            self.move_to(count - 1, self.col)
        elif final == "J":
            if first == 0:
                self.erase(self.row, self.col, self.columns)
                for row in range(self.row + 1, self.rows):
                    self.erase(row, 0, self.columns)
            elif first == 1:
                for row in range(self.row):
                    self.erase(row, 0, self.columns)
                self.erase(self.row, 0, self.col + 1)
            elif first == 2:
                for row in range(self.rows):
                    self.erase(row, 0, self.columns)
            elif first == 3:
                self.scrolled_out = 0
        elif final == "K":
            if first == 0:
                self.erase(self.row, self.col, self.columns)
            elif first == 1:
                self.erase(self.row, 0, self.col + 1)
            else:
                self.erase(self.row, 0, self.columns)
        elif final == "r":
            top = numbers[0] if numbers and numbers[0] else 1
            bottom = numbers[1] if len(numbers) > 1 and numbers[1] else self.rows
            if top < bottom <= self.rows:
                self.top, self.bottom = top - 1, bottom - 1
            self.move_to(0, 0)

    def text(self):
        """The screen's rows as text, trailing blanks cut."""
        return ["".join(row).rstrip() for row in self.grid]
