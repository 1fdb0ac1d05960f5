#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/.

The seeds are small inputs that reach the main paths at once: keys and
escape sequences with gaps on both sides of the lone-Esc time, MARNO.CFG
files shorter, as long as and longer than the record with editor key
scripts, and processor runs over a few records with every pass. Inputs the
fuzzer finds worth keeping are added beside them under their own names.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


# Keys: a header byte (terminal keys), then pairs of timing and byte.
def timed(*pairs):
    out = bytearray()
    for timing, data in pairs:
        for b in data:
            out += bytes([timing, b])
            timing = 0
    return bytes(out)


QUIET = 0x3F  # 504 ms, past the lone-Esc time
write("keys", "text", b"\x00" + timed((0, b"Hello, World\r\x7f")))
write("keys", "cursor_keys", b"\x00" + timed(
    (0, b"\x1b[A"), (5, b"\x1bOB"), (5, b"\x1b[1;5C"), (5, b"\x1b[3~"),
    (5, b"\x1b[15;2~"), (5, b"\x1b[[A"), (5, b"\x1bOP")))
write("keys", "lone_escape", b"\x00" + timed(
    (0, b"\x1b"), (QUIET, b"x"), (0, b"\x1b"), (0x80 | QUIET, b"\x1b"),
    (0x40 | QUIET, b"a")))
write("keys", "split_sequence", b"\x00" + timed(
    (0, b"\x1b"), (25, b"["), (25, b"A"), (0, b"\x1b["), (QUIET, b"B")))
write("keys", "utf8_and_break", b"\x00" + timed(
    (0, "é€░".encode()), (0, b"\xc3\x28\xe2\x82"), (0, b"\x03"),
    (0, b"\xf0\x9f\x98\x80"), (0, b"\xed\xa0\x80")))
# Keys with Shift, Ctrl and Alt: xterm's modifier forms, rxvt's endings,
# Esc in front of keys and of a sequence, modifyOtherKeys with Ctrl+C.
write("keys", "modified_keys", b"\x00" + timed(
    (0, b"\x1b[1;2Q"), (5, b"\x1b[24;7~"), (5, b"\x1bO5S"), (5, b"\x1b[2$"),
    (5, b"\x1b[11^"), (5, b"\x1b[12@"), (5, b"\x1b[a"), (5, b"\x1bOd"),
    (5, b"\x1b1"), (5, b"\x1b\r"), (5, b"\x1b\x1b[A"), (5, b"\x1b\x1bx"),
    (5, "\x1bé".encode()), (5, b"\x1b[27;5;97~"), (5, b"\x1b[233;3u"),
    (5, b"\x1b[Z"), (5, b"\x1b[27;5;99~"), (5, b"\x1b\x1b"), (QUIET, b"q")))
# A sequence far longer than the decoder keeps, then a key behind it.
write("keys", "overlong_sequence", b"\x00" + timed(
    (0, b"\x1b[" + b"1;" * 40 + b"A"), (0, b"\x1b[B")))
# Two strings of the terminal's own: Esc [ 1 1 ^ (F1) and Esc x y (F2).
write("keys", "terminal_keys", bytes([2, 4]) + b"[11^" + b"\x3b" +
      bytes([2]) + b"xy" + b"\x3c" + timed(
          (0, b"\x1b[11^"), (0, b"\x1bxy"), (0, b"\x1bxq"), (0, b"\x1b[11"),
          (QUIET, b"z")))


# Config: flags, length, MARNO.CFG bytes, editor keys.
def cfg(settings, path, slack=0, size=53):
    record = bytes(settings) + bytes([len(path)]) + path
    record += bytes([slack]) * (53 - len(record))
    return (record + bytes(range(size - 53)))[:size] if size >= 53 else \
        record[:size]


ESC, ENTER, SPACE = b"\x1b", b"\r", b" "
F1, F2, DOWN, UP = b"\x00\x3b", b"\x00\x3c", b"\x00\x50", b"\x00\x48"
DEFAULT = cfg([0, 0, 0, 0, 0, 1, 2], b"C:\\QZ\\MSGBASE\\")


def config(data, keys, missing=False):
    return bytes([1 if missing else 0, len(data)]) + data + keys


write("config", "default_esc", config(DEFAULT, ESC))
write("config", "short", config(DEFAULT[:52], ESC))
write("config", "missing_f1", config(b"", DOWN + ENTER + F1, missing=True))
write("config", "tail_toggles_f2", config(
    cfg([1, 0, 1, 2, 1, 0, 1], b"D:\\BBS\\", slack=0x55, size=64),
    ENTER + DOWN + SPACE + DOWN + ENTER + ENTER + DOWN + DOWN + ENTER + F2 +
    UP + ENTER + ESC))
write("config", "odd_values_path_edit", config(
    cfg([7, 200, 3, 9, 4, 5, 6], b"X" * 45, size=53),
    DOWN * 6 + ENTER + b"\x08\x08NEW\\" + ENTER + ESC))
write("config", "long_length_byte", config(
    bytes([0, 1, 0, 1, 0, 1, 0, 200]) + b"P" * 45, DOWN * 7 + ENTER + ESC))


# Processor: seven settings, path choice, flags, free space, pool, the
# operation a fault meets and its kind, USERS.BBS.
def record(name, location=b"", handle=b"", flags=0, priority=0, fill=0,
           name_length=None):
    r = bytearray([fill]) * 1016
    r[0] = len(name) if name_length is None else name_length
    r[1:1 + len(name)] = name
    r[36] = len(location)
    r[37:37 + len(location)] = location
    for offset in (113, 164, 215):
        r[offset] = 0
    r[266] = len(handle)
    r[267:267 + len(handle)] = handle
    r[434] = flags
    r[450:452] = struct.pack("<H", priority)
    return bytes(r)


FAIL, SHORT_WRITE, CRASH = 1 << 3, 2 << 3, 3 << 3
PERSISTENT = 0x80


def run(settings, path_choice, userfile, flags=0, space_kb=0, pool_units=0,
        fault_at=0, fault_kind=0):
    return (bytes(settings) + bytes([path_choice, flags, space_kb]) +
            struct.pack("<H", pool_units) + bytes([fault_at, fault_kind]) +
            userfile)


ALL_ON_LASTNAME = [0, 0, 0, 1, 1, 0, 1]
THREE = (record(b"  john   SMITH ", b"paris, france", b"j!s", priority=10) +
         record(b"adam smith", b"Berlin", flags=1, priority=10, fill=0xA5) +
         record(b"Mary Ann Jones", b"a,b", b"mj", priority=65535))
write("processor", "all_passes_partial_tail",
      run(ALL_ON_LASTNAME, 0, THREE + b"\x7e" * 100))
# 1 KB needed, none free.
write("processor", "no_disk_space", run(ALL_ON_LASTNAME, 0, THREE[:2032],
      flags=2, space_kb=0))
# The memory test counts one entry less than the sort takes: no room at all
# passes it for one record.
write("processor", "sort_out_of_memory", run(ALL_ON_LASTNAME, 0, THREE[:1016],
      flags=4, pool_units=0))
write("processor", "all_off_one_record", run([1, 1, 1, 2, 1, 1, 2], 2,
      record(b"zed", fill=0x20), flags=1))
write("processor", "firstname_run_on_name", run([1, 1, 1, 2, 0, 1, 0], 1,
      record(b"Bob", priority=1, name_length=200, fill=0x41) +
      record(b"Bob", priority=1)))
write("processor", "too_short", run(ALL_ON_LASTNAME, 3, b"\x00" * 500))
write("processor", "not_found", run(ALL_ON_LASTNAME, 4, b"\x00"))
write("processor", "path_invalid", run(ALL_ON_LASTNAME, 5, b"\x00"))
# Faults in the middle of a run over one record, all passes on.
write("processor", "access_denied_from_op_20", run(
    ALL_ON_LASTNAME, 0, THREE[:1016], flags=FAIL, fault_at=19,
    fault_kind=PERSISTENT | 0))
write("processor", "short_writes_from_op_20", run(
    ALL_ON_LASTNAME, 0, THREE[:1016], flags=SHORT_WRITE, fault_at=19,
    fault_kind=PERSISTENT))
write("processor", "crash_at_op_25", run(
    ALL_ON_LASTNAME, 0, THREE[:1016], flags=CRASH, fault_at=24))
