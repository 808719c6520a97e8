#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses into corpus/<harness>/ beside this script.

Run it again after changing the seeds and commit its output; the files are small on purpose
(two data-file seeds of one record each, stores of one or two records).
"""
import pathlib
import struct
import zlib

RECORD_SIZE = 65433
SEPARATOR = b"//n\\\\"
MARKER = b"<--//[ad08ee57d3d7fd9a12f51260fd893b5b]//-->"


def slot(text, length=None):
    """256 bytes: a length byte (the text's own unless given) and the text, zero-padded."""
    return struct.pack("B", len(text) if length is None else length) + text.ljust(255, b"\0")[:255]


def record(item_type, name, lines, done, type_length=None, name_length=None, marker=True):
    slots = [slot(line) for line in lines]
    if marker:
        slots.append(slot(MARKER))
    body = b"".join(slots).ljust(255 * 256, b"\0")
    field_type = struct.pack("B", len(item_type) if type_length is None else type_length) + item_type.ljust(25, b"\0")[:25]
    field_name = struct.pack("B", len(name) if name_length is None else name_length) + name.ljust(125, b"\0")[:125]
    data = body + field_type + field_name + struct.pack("B", done)
    assert len(data) == RECORD_SIZE
    return data


def cp(text):
    return text.encode("cp1251")


ONE = record(cp("исправление"), cp("Поиск по списку"), [cp("Первая строка"), cp("Вторая строка")], 1)
TWO = record(cp("добавление"), b"Export", [b"plain line"], 0)
# lengths over their fields, a separator inside a slot, the marker followed by more text in
# slot 2, and no marker anywhere: every slot of the record is taken
DAMAGED = record(cp("отменено") * 4, cp("Ёлка ё") * 30,
                 [b"a" + SEPARATOR + b"b", MARKER + SEPARATOR + b"x"] + [bytes([i]) * i for i in range(2, 255)],
                 7, type_length=200, name_length=255, marker=False)


def dictionary_stream(data):
    compressor = zlib.compressobj(level=1, zdict=b"quenlo")
    return compressor.compress(data) + compressor.flush()


def cut_in_wrong_check(stream, present):
    """The stream cut inside its 4-byte check value, with the bytes left of it wrong."""
    return stream[:-4] + bytes(b ^ 0xFF for b in stream[-4:-4 + present])


def main():
    root = pathlib.Path(__file__).resolve().parent / "corpus"
    stored = zlib.compress(ONE, 1)
    corpus = {
        "DataFile": {
            "empty": b"",
            "partial-record": ONE[:100],
            "one-item": ONE,
            "damaged-item": DAMAGED,
            "three-items": ONE + TWO + DAMAGED,
        },
        "Store": {
            "empty": b"",
            "header-only": stored[:1],
            "one-item": stored,
            "two-items": zlib.compress(ONE + TWO, 1),
            "ten-items": zlib.compress((ONE + TWO) * 5, 1),
            "hundred-items": zlib.compress((ONE + TWO) * 50, 1),
            "item-and-partial": zlib.compress(TWO + ONE[:100], 1),
            "damaged-item": zlib.compress(DAMAGED, 1),
            "level-9": zlib.compress(ONE, 9),
            "not-zlib": b"this is not a zlib stream",
            "cut-in-trailer": stored[:-2],
            "trailing-bytes": stored + b"trailing bytes",
            "wrong-check": stored[:-1] + bytes([stored[-1] ^ 0xFF]),
            # all the data, then only part of a check value that does not match it
            "cut-in-wrong-check-part-record": cut_in_wrong_check(zlib.compress(ONE[:35788], 1), 2),
            "cut-in-wrong-check-one-record": cut_in_wrong_check(stored, 3),
            "needs-dictionary": dictionary_stream(ONE),
        },
        "Text": {
            "empty": b"",
            "no-separator": cp("Первая строка"),
            "two-lines": b"a" + SEPARATOR + b"b" + SEPARATOR,
            "text-after-last": b"a" + SEPARATOR + b"b",
            "empty-lines": SEPARATOR * 3,
            "marker-second": b"a" + SEPARATOR + MARKER + SEPARATOR + b"c" + SEPARATOR,
            "long-line": b"x" * 300 + SEPARATOR,
            "many-lines": b"l" + SEPARATOR * 260,
            "typed-lines": cp("исправление\nда\n\nнет"),
            "done-word": cp("да"),
        },
    }
    for harness, files in corpus.items():
        folder = root / harness
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
