#!/usr/bin/env python3
"""Writes a small sealed requirements file whose text is huge, made from its
codes without the text, as the unit tests' RunCodes makes them:

    sealed_bomb.py lines FILE   no section, then 19 whole dictionaries of LF:
                                about 1 MB expanding to 10 GB of empty lines
    sealed_bomb.py nul FILE     4 GiB of NUL bytes
    sealed_bomb.py names FILE   "Return#= 2", then 400 test lines each naming
                                a test of 1,000,000 bytes, each line in a
                                dictionary of its own

The codes follow the sealed format: LZW of 9 to 15 bits, most significant
bit first, 257 widens, 258 starts a new dictionary, 256 ends the data; the
text's bytes but TAB, LF and CR shifted by 253.
"""
import sys

SHIFT = 253
END, WIDEN, RESET, FIRST_FREE, LAST_CODE, FIRST_THRESHOLD = 256, 257, 258, 259, 32767, 511


def stored(byte):
    return byte if byte in (9, 10, 13) else (byte + SHIFT) % 256


def run_codes(byte, count):
    """The plain coder's codes for `count` bytes `byte`, ended by END."""
    codes = []
    remaining = count
    while True:
        next_free, threshold, known = FIRST_FREE, FIRST_THRESHOLD, 1
        while True:
            if remaining <= known:
                codes += [byte if remaining == 1 else FIRST_FREE + remaining - 2, END]
                return codes
            next_free += 1
            codes.append(byte if known == 1 else FIRST_FREE + known - 2)
            remaining -= known
            if next_free > LAST_CODE:
                codes.append(RESET)
                break
            if next_free > threshold:
                codes.append(WIDEN)
                threshold = threshold * 2 + 1
            known += 1


def text_codes(text):
    """The plain coder's codes for `text` (shorter than one dictionary holds),
    ended by END."""
    data = bytes(stored(b) for b in text)
    table, codes, next_free, threshold = {}, [], FIRST_FREE, FIRST_THRESHOLD
    current = data[0]
    for byte in data[1:]:
        if (current, byte) in table:
            current = table[(current, byte)]
            continue
        table[(current, byte)] = next_free
        next_free += 1
        codes.append(current)
        current = byte
        assert next_free <= LAST_CODE
        if next_free > threshold:
            codes.append(WIDEN)
            threshold = threshold * 2 + 1
    return codes + [current, END]


def pack(codes):
    out, bits, count, width = bytearray(b"Crypt-951116"), 0, 0, 9
    for code in codes:
        bits = (bits << width) | code
        count += width
        while count >= 8:
            count -= 8
            out.append((bits >> count) & 0xFF)
        bits &= (1 << count) - 1
        if code == WIDEN:
            width += 1
        elif code == RESET:
            width = 9
    if count:
        out.append((bits << (8 - count)) & 0xFF)
    return bytes(out)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "lines":
        codes = run_codes(10, 19 * 528433795)
    elif kind == "nul":
        codes = run_codes(stored(0), 4 << 30)
    elif kind == "names":
        head = text_codes(b"Return#= 2\n")[:-1] + [RESET]
        line = text_codes(b"TestName= " + b"x" * 1000000 + b", NumDevices= 1\n")[:-1] + [RESET]
        codes = head + line * 400
        codes[-1] = END
    else:
        sys.exit("usage: sealed_bomb.py lines|nul|names FILE")
    with open(path, "wb") as out:
        out.write(pack(codes))


main()
