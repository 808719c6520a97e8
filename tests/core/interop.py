#!/usr/bin/env python3
"""The data file and the store written and read from their byte layout alone, with Python's
struct and zlib: an implementation independent of the core, driven by InteropTest.

  interop.py write-data ITEMS OUT [--garbage]            items to a data file
  interop.py write-store ITEMS OUT [--garbage] [--level=N]
                                                         items to a store (zlib, level 1 unless given)
  interop.py read-data IN ITEMS                          a data file from the core to items, checking
                                                         that every byte without meaning is zero
  interop.py unpack IN OUT                               a store to its data file: one complete zlib
                                                         stream with nothing after it
  interop.py words OUT                                   the vocabulary in Windows-1251
  interop.py serve                                       the commands above, one a line from standard
                                                         input, as FOLDER<TAB>COMMAND<TAB>ARG...; each
                                                         answered with a line: "ok" or "error: WHY"

ITEMS holds one item a line: the done byte, then the type, the short name and each line of the
full text, every text written as x followed by its bytes in hex. --garbage fills every byte that
carries no meaning with a pattern instead of zeros.
"""
import os
import struct
import sys
import zlib

RECORD_SIZE = 65433
SLOT_SIZE = 256
SLOTS = 255
TYPE_OFFSET = 65280
NAME_OFFSET = 65306
DONE_OFFSET = 65432
MARKER = b"<--//[ad08ee57d3d7fd9a12f51260fd893b5b]//-->"
GARBAGE = bytes((i * 151 + 89) & 0xFF for i in range(RECORD_SIZE))
WORDS = ["исправление", "добавление", "отменено", "да", "нет", "Тип", "Краткий пункт", "Сделано",
         "Короткое имя пункта"]


class LayoutError(Exception):
    pass


def parse_items(path):
    items = []
    with open(path, "rb") as f:
        for line in f.read().decode("ascii").splitlines():
            fields = line.split()
            texts = [bytes.fromhex(field[1:]) for field in fields[1:]]
            items.append((int(fields[0]), texts[0], texts[1], texts[2:]))
    return items


def format_items(items):
    return "".join(" ".join([str(done)] + ["x" + text.hex() for text in [item_type, name] + lines]) + "\n"
                   for done, item_type, name, lines in items)


def put_text(record, offset, text, limit):
    if len(text) > limit:
        raise LayoutError("a text of %d bytes does not fit a field of %d" % (len(text), limit))
    struct.pack_into("B%ds" % len(text), record, offset, len(text), text)


def encode_record(item, garbage):
    done, item_type, name, lines = item
    if not 1 <= len(lines) <= SLOTS - 1:
        raise LayoutError("a record holds 1 to 254 lines, not %d" % len(lines))
    record = bytearray(GARBAGE if garbage else bytes(RECORD_SIZE))
    for k, text in enumerate(lines + [MARKER]):
        put_text(record, k * SLOT_SIZE, text, SLOT_SIZE - 1)
    put_text(record, TYPE_OFFSET, item_type, 25)
    put_text(record, NAME_OFFSET, name, 125)
    struct.pack_into("B", record, DONE_OFFSET, done)
    return bytes(record)


def encode_data(items, garbage):
    return b"".join(encode_record(item, garbage) for item in items)


def take_text(record, offset, limit, what):
    """The text of a field, which must fit it and be followed by zeros only."""
    (length,) = struct.unpack_from("B", record, offset)
    if length > limit:
        raise LayoutError("%s: length %d over %d" % (what, length, limit))
    rest = record[offset + 1 + length:offset + 1 + limit]
    if rest.count(0) != len(rest):
        raise LayoutError("%s: bytes after the text are not zero" % what)
    return record[offset + 1:offset + 1 + length]


def decode_record(record, index):
    where = "record %d" % index
    slots = [take_text(record, k * SLOT_SIZE, SLOT_SIZE - 1, "%s slot %d" % (where, k + 1)) for k in range(SLOTS)]
    markers = [k for k in range(1, SLOTS) if slots[k] == MARKER]
    if not markers:
        raise LayoutError("%s: no marker in slots 2 to 255" % where)
    # a line may read as the marker itself: the writer's marker is the last one
    after = record[(markers[-1] + 1) * SLOT_SIZE:SLOTS * SLOT_SIZE]
    if after.count(0) != len(after):
        raise LayoutError("%s: slots after the marker are not zero" % where)
    lines = slots[:markers[0]]
    item_type = take_text(record, TYPE_OFFSET, 25, where + " type")
    name = take_text(record, NAME_OFFSET, 125, where + " short name")
    (done,) = struct.unpack_from("B", record, DONE_OFFSET)
    if done not in (0, 1):
        raise LayoutError("%s: done byte %d" % (where, done))
    return done, item_type, name, lines


def decode_data(data):
    if len(data) % RECORD_SIZE:
        raise LayoutError("%d bytes are not whole records" % len(data))
    return [decode_record(data[i:i + RECORD_SIZE], i // RECORD_SIZE + 1) for i in range(0, len(data), RECORD_SIZE)]


def unpack(store):
    stream = zlib.decompressobj()
    data = stream.decompress(store)
    if not stream.eof:
        raise LayoutError("the zlib stream does not end")
    if stream.unused_data:
        raise LayoutError("%d bytes follow the zlib stream" % len(stream.unused_data))
    return data


def main(argv):
    command, args = argv[1], argv[2:]
    flags = [a for a in args if a.startswith("--")]
    paths = [a for a in args if not a.startswith("--")]
    read = lambda path: open(path, "rb").read()

    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    if command == "write-data":
        write(paths[1], encode_data(parse_items(paths[0]), "--garbage" in flags))
    elif command == "write-store":
        level = next((int(f[len("--level="):]) for f in flags if f.startswith("--level=")), 1)
        write(paths[1], zlib.compress(encode_data(parse_items(paths[0]), "--garbage" in flags), level))
    elif command == "read-data":
        write(paths[1], format_items(decode_data(read(paths[0]))).encode("ascii"))
    elif command == "unpack":
        write(paths[1], unpack(read(paths[0])))
    elif command == "words":
        write(paths[0], "".join(word.encode("cp1251").hex() + "\n" for word in WORDS).encode("ascii"))
    else:
        raise SystemExit("unknown command " + command)


def serve():
    """One interpreter for a whole table of tests: starting Python per command costs more than the
    commands."""
    for line in sys.stdin:
        folder, *args = line.rstrip("\n").split("\t")
        try:
            os.chdir(folder)
            main(["interop.py"] + args)
            answer = "ok"
        except (LayoutError, OSError, ValueError, IndexError, SystemExit) as error:
            answer = "error: " + (str(error) or type(error).__name__)
        sys.stdout.write(answer.replace("\n", " ") + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    try:
        if sys.argv[1:] == ["serve"]:
            serve()
        else:
            main(sys.argv)
    except LayoutError as error:
        sys.exit("interop.py: " + str(error))
