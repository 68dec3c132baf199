#!/usr/bin/env python3
"""Turns the character-set drawings in src/display/glyphs/ into the C++
initialiser of trs_char_data[15][256][12].

Each set file (NN-name.txt, NN = set number 00-14) is read line by line:

  # comment                      (anywhere; also after a directive)
  width 6|8                      cell width; every drawn row has this length
  top N                          first raster row of the following drawings
  include FILE                   read FILE (relative to the glyph folder) here
  glyph CODE [at ROW] [on BASE] ['label']
                                 a drawing follows: rows of '#' (lit) and '.'
                                 (dark), leftmost character = bit 0; with
                                 'on', the drawing is ORed over glyph BASE
  copy LO-HI from CODE [set N]   copies glyphs from CODE on (this set, or set N)
  bold LO-HI                     widens every lit pixel one to the right
  blocks LO-HI                   2 x 3 block graphics from the code's low 6 bits
  blank LO-HI                    deliberately empty codes

CODE is 0xNN, a decimal number or a quoted character ('A'). Every one of the
256 codes of a set must be given by one of the above, so a missing glyph is
an error. A 'copy ... set N' builds set N first, so it may refer to
any other set (in no circle).

Usage: glyphgen.py GLYPH_DIR OUTPUT
"""

import os
import re
import sys

SETS = 15
ROWS = 12


class GlyphError(Exception):
    pass


def parse_code(text, where):
    text = text.strip()
    if len(text) == 3 and text[0] == "'" and text[2] == "'":
        return ord(text[1])
    try:
        value = int(text, 0)
    except ValueError:
        raise GlyphError(f"{where}: bad character code {text!r}")
    if not 0 <= value <= 255:
        raise GlyphError(f"{where}: character code {text} out of range")
    return value


def parse_range(text, where):
    if "-" in text and not text.startswith("'"):
        lo, hi = text.split("-", 1)
        lo, hi = parse_code(lo, where), parse_code(hi, where)
    else:
        lo = hi = parse_code(text, where)
    if hi < lo:
        raise GlyphError(f"{where}: empty range {text}")
    return lo, hi


class SetBuilder:
    def __init__(self, number, folder, built):
        self.number = number
        self.folder = folder
        self.built = built  # earlier sets, for 'copy ... set N'
        self.glyphs = [None] * 256
        self.width = 8
        self.top = 1

    def define(self, code, rows, where):
        self.glyphs[code] = list(rows)

    def get(self, code, where, set_number=None):
        source = self.glyphs if set_number is None else self.built(set_number, where)
        if source[code] is None:
            raise GlyphError(f"{where}: glyph 0x{code:02X} used before it is defined")
        return list(source[code])

    def block(self, pattern):
        w, h = self.width, ROWS
        rows = []
        for y in range(h):
            band = 0 if y < h // 3 else (1 if y < 2 * h // 3 else 2)
            bits = 0
            for x in range(w):
                if pattern >> (band * 2 + (0 if x < w // 2 else 1)) & 1:
                    bits |= 1 << x
            rows.append(bits)
        return rows

    def read(self, path, depth=0):
        if depth > 8:
            raise GlyphError(f"{path}: includes nested too deeply")
        try:
            with open(path, encoding="utf-8") as f:
                lines = f.read().split("\n")
        except OSError as e:
            raise GlyphError(f"{path}: {e.strerror}")
        name = os.path.relpath(path, self.folder)
        i = 0
        while i < len(lines):
            where = f"{name}:{i + 1}"
            line = lines[i].strip()
            i += 1
            if line.startswith("#"):
                continue
            line = re.sub(r"\s+#.*$", "", line)
            if not line:
                continue
            words = line.split()
            try:
                i = self.directive(words, lines, i, where, name, depth)
            except (ValueError, IndexError):
                raise GlyphError(f"{where}: malformed line {line!r}")

    def directive(self, words, lines, i, where, name, depth):
        """Applies one directive; returns the index of the next line."""
        if True:
            op = words[0]
            if op == "width":
                self.width = int(words[1])
                if self.width not in (6, 8):
                    raise GlyphError(f"{where}: width must be 6 or 8")
            elif op == "top":
                self.top = int(words[1])
            elif op == "include":
                saved_top = self.top
                self.read(os.path.join(self.folder, words[1]), depth + 1)
                self.top = saved_top
            elif op == "glyph":
                code = parse_code(words[1], where)
                at, base = self.top, None
                rest = words[2:]
                while rest:
                    if rest[0][0] in "'\"":
                        break  # a label for the reader
                    if rest[0] == "at" and len(rest) > 1:
                        at = int(rest[1])
                    elif rest[0] == "on" and len(rest) > 1:
                        base = parse_code(rest[1], where)
                    else:
                        raise GlyphError(f"{where}: unexpected {rest[0]!r}")
                    rest = rest[2:]
                rows = self.get(base, where) if base is not None else [0] * ROWS
                r = at
                while i < len(lines):
                    # A drawing row has exactly the cell width, so a comment
                    # line ("# ...") after a drawing is never taken for a row.
                    tokens = lines[i].split()
                    if not tokens or not re.fullmatch(r"[#.]+", tokens[0]):
                        break
                    text = tokens[0]
                    if len(text) != self.width:
                        if len(text) == 1:
                            break
                        raise GlyphError(f"{name}:{i + 1}: row is not {self.width} wide")
                    if r >= ROWS:
                        raise GlyphError(f"{name}:{i + 1}: more than {ROWS} rows")
                    rows[r] |= sum(1 << x for x, ch in enumerate(text) if ch == "#")
                    r += 1
                    i += 1
                if r == at and base is None:
                    raise GlyphError(f"{where}: glyph without a drawing")
                self.define(code, rows, where)
            elif op == "copy":
                if len(words) not in (4, 6) or words[2] != "from":
                    raise GlyphError(f"{where}: copy LO-HI from CODE [set N]")
                lo, hi = parse_range(words[1], where)
                src = parse_code(words[3], where)
                set_number = int(words[5]) if len(words) == 6 else None
                if src + (hi - lo) > 255:
                    raise GlyphError(f"{where}: source range runs past 0xFF")
                for k in range(hi - lo + 1):
                    self.define(lo + k, self.get(src + k, where, set_number), where)
            elif op == "bold":
                lo, hi = parse_range(words[1], where)
                mask = (1 << self.width) - 1
                for c in range(lo, hi + 1):
                    self.define(c, [(b | (b << 1)) & mask for b in self.get(c, where)], where)
            elif op == "blocks":
                lo, hi = parse_range(words[1], where)
                for c in range(lo, hi + 1):
                    self.define(c, self.block(c & 0x3F), where)
            elif op == "blank":
                lo, hi = parse_range(words[1], where)
                for c in range(lo, hi + 1):
                    self.define(c, [0] * ROWS, where)
            else:
                raise GlyphError(f"{where}: unknown directive {op!r}")
        return i


def build(folder):
    files = {}
    for entry in sorted(os.listdir(folder)):
        m = re.fullmatch(r"(\d\d)-[\w-]+\.txt", entry)
        if m:
            files[int(m.group(1))] = os.path.join(folder, entry)
    done = {}
    busy = set()

    def built(n, where):
        """The finished glyphs of set n, building it first when needed."""
        if n in done:
            return done[n]
        if n not in files:
            raise GlyphError(f"{where}: no file for character set {n} (NN-name.txt)")
        if n in busy:
            raise GlyphError(f"{where}: character sets refer to each other in a circle")
        busy.add(n)
        b = SetBuilder(n, folder, built)
        b.read(files[n])
        missing = [c for c in range(256) if b.glyphs[c] is None]
        if missing:
            raise GlyphError(
                f"{os.path.basename(files[n])}: codes not defined: "
                + ", ".join(f"0x{c:02X}" for c in missing[:16])
                + (" ..." if len(missing) > 16 else ""))
        busy.discard(n)
        done[n] = b.glyphs
        return b.glyphs

    return [built(n, folder) for n in range(SETS)]


def emit(sets, out):
    lines = ["// Generated by tools/glyphgen.py from src/display/glyphs/; do not edit."]
    for n, glyphs in enumerate(sets):
        lines.append(f"  {{  // set {n}")
        for code, rows in enumerate(glyphs):
            body = ", ".join(f"0x{b:02X}" for b in rows)
            lines.append(f"    {{{body}}},  // 0x{code:02X}")
        lines.append("  },")
    text = "\n".join(lines) + "\n"
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, out)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        sets = build(argv[1])
    except GlyphError as e:
        print(f"glyphgen: {e}", file=sys.stderr)
        return 1
    emit(sets, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
