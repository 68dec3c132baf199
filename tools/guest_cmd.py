#!/usr/bin/env python3
"""Wraps the bytes pasmo assembled for a guest utility into a TRS-80 load
module: a module-name record, load records of at most 256 bytes and the
transfer address. The source marks its first byte with the label cmd_start
and its entry point with cmd_entry.

Usage: guest_cmd.py NAME BINARY SYMBOLS OUTPUT
"""
import sys


def symbols(path):
    table = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            # "name<tab>EQU 03000H"
            if len(parts) == 3 and parts[1] == "EQU" and parts[2].endswith("H"):
                table[parts[0]] = int(parts[2][:-1], 16)
    return table


def main():
    name, binary, symfile, output = sys.argv[1:5]
    table = symbols(symfile)
    start, entry = table["cmd_start"], table["cmd_entry"]
    with open(binary, "rb") as f:
        data = f.read()
    if start + len(data) > 0x10000:
        sys.exit("%s: the program runs past 0xFFFF" % name)
    out = bytearray()
    title = name.upper().encode("ascii")
    out += bytes([0x05, len(title)]) + title
    for at in range(0, len(data), 256):
        block = data[at:at + 256]
        address = start + at
        out += bytes([0x01, (len(block) + 2) & 0xFF, address & 0xFF, address >> 8]) + block
    out += bytes([0x02, 0x02, entry & 0xFF, entry >> 8])
    with open(output, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
