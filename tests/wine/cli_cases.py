# End-to-end cases of sectorsmith-cli.exe under Wine: each case runs the Windows program
# and the Linux one on the same files, and both must give the same exit status, the same
# messages (paths aside) and the same files; patches are also checked against the bytes
# worked out here. Started by tests/wine/run, which provides the prefix.
import argparse
import fcntl
import functools
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import expected_bytes as expect

settings = argparse.Namespace()


class CaseFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise CaseFailed(what)


def content(seed, size):
    return random.Random(seed).randbytes(size)


def project_file(description, entries):
    return expect.project(description, entries)


@functools.cache
def windows_forms(folder):
    """The ways the Windows program may name folder: the drive Wine maps it to, or Z:."""
    with tempfile.TemporaryFile() as out_file:
        subprocess.run(["winepath", "-w", folder], stdin=subprocess.DEVNULL, stdout=out_file,
                       stderr=subprocess.DEVNULL, timeout=30)
        out_file.seek(0)
        named = out_file.read().decode("latin-1").strip()
    forms = {"Z:" + folder.replace("/", "\\")}
    if named:
        forms.add(named)
    return sorted(forms, key=len, reverse=True)


def run_captured(command, folder, env=None):
    """The exit status, stdout and stderr bytes of command run in folder. Files, not pipes:
    Wine's own background processes, started by the first run, would hold a pipe open long
    after the program has ended. A run that Wine's client could not carry through, having
    lost its connection to the wineserver before the program said anything, is tried
    again: that is Wine's fault, not the program's. So is a failed run that wrote nothing
    at all (seen once, in half the time the case takes), since the program tells every
    failure; one that keeps doing so still fails on its third try."""
    for attempt in range(3):
        with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
            done = subprocess.run(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                  stdout=out_file, stderr=err_file, timeout=120)
            out_file.seek(0)
            err_file.seek(0)
            out, err = out_file.read(), err_file.read()
        silent = done.returncode != 0 and not out and not err
        if not (err.startswith(b"wine client error:") or silent) or attempt == 2:
            return done.returncode, out, err
        print("wine: the wineserver dropped a run (%r, status %d); trying again"
              % (err[:60], done.returncode))
        time.sleep(1)


def run(program, folder, args, windows):
    command = (["wine", program] if windows else [program]) + args
    status, out, err = run_captured(command, folder)
    out, err = out.decode("latin-1"), err.decode("latin-1")
    if windows:
        # A console program's text streams end lines with CR LF.
        out, err = out.replace("\r\n", "\n"), err.replace("\r\n", "\n")
        for form in windows_forms(folder):
            out, err = out.replace(form, "<folder>"), err.replace(form, "<folder>")
    else:
        out, err = out.replace(folder, "<folder>"), err.replace(folder, "<folder>")
    # Windows paths end up with '/' between names; a backslash either program prints in
    # its own text (the help's escapes) reads the same on both sides.
    out, err = out.replace("\\", "/"), err.replace("\\", "/")
    return status, out, err


def files_in(folder):
    found = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as stream:
                found[os.path.relpath(path, folder)] = stream.read()
    return found


A = content(1, 700)
B = content(2, 5000)
DIZ = b"Fan translation\r\nv1.0\r\n"
PROJECT = project_file("Trans", [("a.bin", expect.ISO_SECTOR, 16), ("gone.bin", expect.BIN_SECTOR, 3),
                                 ("b.bin", expect.BIN_SECTOR, 0x1f4)])
GOOD_PATCH = expect.patch("Show me", [(A, expect.BIN_SECTOR, 16)], DIZ)
# Larger than the program's write buffer, so the patch is written by a thread of its own.
BIG = content(5, 3 << 20)
BIG_PROJECT = project_file("Big", [("big.bin", expect.BIN_SECTOR, 0),
                                   ("gone.bin", expect.ISO_SECTOR, 3)])
# 40 sectors of 2048 bytes that read as an ISO image ("CD001" in sector 16), with no
# filesystem behind it: enough for --image, which never looks into the filesystem.
ISO_LIKE = bytearray(content(4, 40 * 2048))
ISO_LIKE[16 * 2048:16 * 2048 + 7] = b"\x01CD001\x01"
ISO_LIKE = bytes(ISO_LIKE)
# 30 raw sectors, each opening with the 12-byte sync, as a BIN image does.
RAW_LIKE = b"".join(b"\x00" + b"\xff" * 10 + b"\x00" + content(30 + i, 2340) for i in range(30))
# The header of a patch against ISO_LIKE: its size and its 1024 bytes at 0x9320.
AGAINST_ISO_LIKE = (b"PPF20\x01" + bytes(50) + struct.pack("<I", len(ISO_LIKE))
                    + ISO_LIKE[0x9320:0x9320 + 1024] + expect.records(A, expect.ISO_SECTOR, 20))


def made_iso(files, *options):
    """An image of 2048-byte sectors that genisoimage makes of files (path: bytes)."""
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "root")
        for name, data in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as stream:
                stream.write(data)
        image = os.path.join(scratch, "image.iso")
        made = subprocess.run(["genisoimage", "-quiet", *options, "-o", image, root],
                              capture_output=True, timeout=60)
        if made.returncode != 0:
            raise CaseFailed("genisoimage: %r" % made.stderr)
        with open(image, "rb") as stream:
            return stream.read()


def bcd(value):
    return (value // 10) << 4 | value % 10


def raw_image(iso, mode):
    """The same filesystem in raw 2352-byte sectors, mode 1 or mode 2 form 1, their
    EDC/ECC areas left zero (no reader of filesystems looks at them)."""
    sectors = []
    for lba in range(len(iso) // 2048):
        address = lba + 150
        header = (b"\x00" + b"\xff" * 10 + b"\x00"
                  + bytes([bcd(address // 4500), bcd(address // 75 % 60), bcd(address % 75), mode]))
        data = iso[lba * 2048:(lba + 1) * 2048]
        if mode == 1:
            sectors.append(header + data + bytes(288))
        else:
            subheader = b"\x00\x00\x08\x00"
            sectors.append(header + subheader * 2 + data + bytes(280))
    return b"".join(sectors)


# A filesystem with nested folders, a file of several sectors, an empty one, and a folder
# whose records fill more than one sector (which a raw image's reader must take sector by
# sector, across the EDC/ECC and headers between them).
ISO_FILES = {"README.TXT": b"Read me\r\n", "SUB/BIG.BIN": content(10, 5000),
             "SUB/DEEP/ONE.BIN": content(11, 2048), "EMPTY.DAT": b""}
ISO_FILES.update({"MANY/FILE%02d.BIN" % n: content(100 + n, 100 + n) for n in range(70)})
GAME_ISO = made_iso(ISO_FILES)
GAME_MODE1 = raw_image(GAME_ISO, 1)
GAME_MODE2 = raw_image(GAME_ISO, 2)
# Rock Ridge names, in their own case.
ROCK_RIDGE_ISO = made_iso({"Data/Title.tim": content(12, 3000), "readme.txt": b"x"}, "-R")
TITLE = content(13, 4000)  # fits in the sectors of /SUB/BIG.BIN

def xa_image():
    """A raw mode 2 image whose /XA/VOICE.XA is 3 form 2 sectors of audio (the last ending
    record and file) and /XA/MOVIE.STR 4 sectors of form 1 video and form 2 audio in turn,
    their records' XA attributes saying so, form 2 sectors carrying no EDC."""
    iso = bytearray(made_iso({"README.TXT": b"x", "XA/VOICE.XA": bytes(3 * 2048),
                              "XA/MOVIE.STR": bytes(4 * 2048)}, "-XA"))
    layouts = {}
    for name, attributes in ((b"VOICE.XA;1", 0x1555), (b"MOVIE.STR;1", 0x3555)):
        record = iso.index(name) - 33
        field = record + 33 + len(name) + (1 - len(name) % 2)
        check(iso[field + 6:field + 8] == b"XA", "genisoimage wrote no XA attributes")
        iso[field + 4:field + 6] = struct.pack(">H", attributes)
        layouts[name] = struct.unpack_from("<I", iso, record + 2)[0]
    raw = bytearray(raw_image(bytes(iso), 2))
    for name, submodes in ((b"VOICE.XA;1", (0x64, 0x64, 0xE5)),
                           (b"MOVIE.STR;1", (0x42, 0x64, 0x42, 0xE5))):
        for i, submode in enumerate(submodes):
            at = (layouts[name] + i) * 2352 + 16
            form2 = submode & 0x20
            raw[at:at + 2336] = (bytes([1, 1, submode, 1 if form2 else 0]) * 2
                                 + content(200 + at, 2324 if form2 else 2048)).ljust(2336, b"\0")
    return bytes(raw)


def xa_stream(submodes, seed):
    """2336-byte sectors as a ripper writes them, their check data wrong, for the program
    to make right."""
    return b"".join((bytes([1, 1, submode, 0]) * 2
                     + content(seed + i, 2324 if submode & 0x20 else 2048)).ljust(2336, b"\xee")
                    for i, submode in enumerate(submodes))


XA_GAME = xa_image()
VOICE = xa_stream((0x64, 0xE5), 300)  # two of VOICE.XA's three sectors
MOVIE = xa_stream((0x64, 0x42, 0x64, 0xC3), 310)  # MOVIE.STR's four, the forms swapped
TOO_BIG = content(14, 6200)  # does not
# The image cut short inside the folder MANY, whose records then run past its end.
CUT_ISO = GAME_ISO[:(GAME_ISO.index(b"FILE00.BIN") // 2048 + 1) * 2048]
# ISO_LIKE once AGAINST_ISO_LIKE is applied: A at sector 20.
PATCHED_ISO_LIKE = ISO_LIKE[:20 * 2048] + A + ISO_LIKE[20 * 2048 + len(A):]


def hand_patch(records, undo=False):
    """A PPF 3.0 patch laid out here: (offset, data, undo bytes) records."""
    out = b"PPF30\x02" + b"hand".ljust(50, b"\0") + bytes([0, 0, 1 if undo else 0, 0])
    for offset, data, before in records:
        out += struct.pack("<QB", offset, len(data)) + data + (before if undo else b"")
    return out


def journal_hash(data):
    """The checksum the rollback journal keeps of its head and its entries: four lanes
    over blocks of 32 bytes, the last block padded with zero bytes, then the length."""
    mask = (1 << 64) - 1

    def mix(value, word):
        value = ((value ^ word) * 0xff51afd7ed558ccd) & mask
        return value ^ (value >> 29)

    lanes = [0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1]
    padded = data + bytes(32 - len(data) % 32 if len(data) % 32 else 0)
    if len(data) % 32 == 0:
        padded += bytes(32)
    for at in range(0, len(padded), 32):
        for lane in range(4):
            lanes[lane] = mix(lanes[lane], struct.unpack_from("<Q", padded, at + 8 * lane)[0])
    value = lanes[0]
    for lane in lanes[1:]:
        value = mix(value, lane)
    return mix(value, len(data))


def sealed_journal(size, entries):
    """The journal an apply in place leaves when it is killed after its seal."""
    body = b"".join(struct.pack("<QI", offset, len(old)) + old for offset, old in entries)
    head = b"sectorsmith-jnl\x01" + struct.pack("<QQQQ", size, size, len(body), journal_hash(body))
    return head + struct.pack("<Q", journal_hash(head)) + bytes(8) + body


UNDO_PATCH = hand_patch([(100, b"\xEE" * 40, ISO_LIKE[100:140]),
                         (120, b"\xDD" * 40, b"\xEE" * 20 + ISO_LIKE[140:160])], undo=True)
HALF_PATCHED = ISO_LIKE[:0x5000] + b"\x55" * 16 + ISO_LIKE[0x5010:]
# A recipe beside the files it names, built from another folder: its paths are its own
# folder's on Windows too.
RECIPE = (b'description = "Recipe v1"\noutput = "out/t.ppf"\ndiz = "notes.txt"\n\n'
          b'[[insert]]\nfile = "build/a.bin"\niso = 0x10\n\n'
          b'[[insert]]\nfile = "build/b.bin"\nbin = 500\n\n'
          b'[[insert]]\nfile = "build/a.bin"\noffset = 100\n')
RECIPE_FILES = {"rel/t.toml": RECIPE, "rel/build/a.bin": A, "rel/build/b.bin": B,
                "rel/notes.txt": DIZ, "rel/out/keep": b""}
RECIPE_PATCH = expect.patch("Recipe v1", [(A, expect.ISO_SECTOR, 16), (B, expect.BIN_SECTOR, 500),
                                          (A, expect.ABSOLUTE_OFFSET, 100)], DIZ)
# Over a megabyte, so that it is read in parts on several threads.
SMALL = content(6, 16)
LARGE_RECIPE = b"".join(b'[[insert]]\nfile = "s.bin"\noffset = %d\n' % (n * 16) for n in range(30000))
LARGE_RECIPE_PATCH = expect.patch("", [(SMALL, expect.ABSOLUTE_OFFSET, n * 16) for n in range(30000)])
IMAGE_RECIPE = b'image = "game.iso"\n[[insert]]\nfile = "a.bin"\niso = 20\n'

# name, files laid out first, arguments, exit status, file that must appear with its bytes
# (or None), files that must not appear.
CASES = [
    ("insert_iso", {"a.bin": A},
     ["insert", "a.bin", "--iso", "0x10", "--description", "Title fix", "-o", "fix"], 0,
     ("fix.ppf", expect.patch("Title fix", [(A, expect.ISO_SECTOR, 16)])), []),
    ("insert_bin_diz_beside_patch", {"a.bin": A, "out/file_id.diz": DIZ},
     ["insert", "a.bin", "--bin", "3", "--diz", "-o", "out/p.ppf"], 0,
     ("out/p.ppf", expect.patch("", [(A, expect.BIN_SECTOR, 3)], DIZ)), []),
    ("insert_offset_no_diz", {"b.bin": B, "file_id.diz": DIZ},
     ["insert", "b.bin", "--offset", "2147478648", "-o", "o.ppf"], 0,
     ("o.ppf", expect.patch("", [(B, expect.ABSOLUTE_OFFSET, 2147478648)])), []),
    ("insert_too_far", {"b.bin": B},
     ["insert", "b.bin", "--offset", "2147478649", "-o", "o.ppf"], 1, None, ["o.ppf"]),
    ("insert_bad_position", {"a.bin": A},
     ["insert", "a.bin", "--iso", "0x1g", "-o", "x.ppf"], 1, None, ["x.ppf"]),
    ("insert_missing_file", {},
     ["insert", "nothing.bin", "--iso", "1", "-o", "x.ppf"], 1, None, ["x.ppf"]),
    ("build_skip_missing", {"t.ppj": PROJECT, "rel/a.bin": A, "rel/b.bin": B},
     ["build", "t.ppj", "--skip-missing", "-o", "rel/t.ppf"], 0,
     ("rel/t.ppf", expect.patch("Trans", [(A, expect.ISO_SECTOR, 16),
                                          (B, expect.BIN_SECTOR, 0x1f4)])), []),
    ("build_stops_at_missing", {"t.ppj": PROJECT, "rel/a.bin": A, "rel/b.bin": B},
     ["build", "t.ppj", "-o", "rel/t.ppf"], 1, None, ["rel/t.ppf"]),
    ("insert_large", {"big.bin": BIG}, ["insert", "big.bin", "--bin", "0", "-o", "big.ppf"], 0,
     ("big.ppf", expect.patch("", [(BIG, expect.BIN_SECTOR, 0)])), []),
    ("build_large_stops_at_missing", {"t.ppj": BIG_PROJECT, "big.bin": BIG},
     ["build", "t.ppj", "-o", "t.ppf"], 1, None, ["t.ppf"]),
    ("build_strict", {"t.ppj": PROJECT, "rel/a.bin": A, "rel/b.bin": B},
     ["build", "t.ppj", "--skip-missing", "--strict", "-o", "rel/t.ppf"], 1,
     ("rel/t.ppf", expect.patch("Trans", [(A, expect.ISO_SECTOR, 16),
                                          (B, expect.BIN_SECTOR, 0x1f4)])), []),
    ("build_quiet", {"t.ppj": PROJECT, "rel/a.bin": A, "rel/b.bin": B},
     ["build", "-q", "t.ppj", "--skip-missing", "-o", "rel/t.ppf"], 0,
     ("rel/t.ppf", expect.patch("Trans", [(A, expect.ISO_SECTOR, 16),
                                          (B, expect.BIN_SECTOR, 0x1f4)])), []),
    ("insert_after_dashes", {"-a.bin": A},
     ["insert", "--iso", "2", "-o", "d.ppf", "--", "-a.bin"], 0,
     ("d.ppf", expect.patch("", [(A, expect.ISO_SECTOR, 2)])), []),
    ("list_json", {"t.ppj": PROJECT}, ["list", "--json", "t.ppj"], 0, None, []),
    ("show_json", {"p.ppf": GOOD_PATCH}, ["show", "--json", "p.ppf"], 0, None, []),
    # --image alone reads no filesystem: ISO_LIKE has none behind its descriptor.
    ("insert_against_image", {"a.bin": A, "game.iso": ISO_LIKE},
     ["insert", "a.bin", "--iso", "20", "--image", "game.iso", "-o", "g.ppf"], 0,
     ("g.ppf", AGAINST_ISO_LIKE), []),
    ("show_json_image", {"g.ppf": AGAINST_ISO_LIKE, "game.iso": ISO_LIKE},
     ["show", "--json", "g.ppf", "--image", "game.iso"], 0, None, []),
    # ISO 9660: the Windows program reads filesystems as the Linux one does.
    ("files_iso", {"game.iso": GAME_ISO}, ["files", "game.iso"], 0, None, []),
    ("files_mode1", {"game.bin": GAME_MODE1}, ["files", "game.bin"], 0, None, []),
    ("files_mode2_json", {"game.bin": GAME_MODE2}, ["files", "--json", "game.bin"], 0, None, []),
    ("files_xa", {"game.bin": XA_GAME}, ["files", "game.bin"], 0, None, []),
    ("files_xa_json", {"game.bin": XA_GAME}, ["files", "--json", "game.bin"], 0, None, []),
    ("insert_as_xa", {"voice.xa": VOICE, "game.bin": XA_GAME},
     ["insert", "voice.xa", "--as", "/XA/VOICE.XA", "--image", "game.bin", "-o", "v.ppf"], 0,
     None, []),
    ("insert_as_xa_mixed", {"movie.xa": MOVIE, "game.bin": XA_GAME},
     ["insert", "movie.xa", "--as", "/XA/MOVIE.STR", "--image", "game.bin", "-o", "m.ppf"], 0,
     None, []),
    ("insert_bin_xa", {"movie.xa": MOVIE, "game.bin": XA_GAME},
     ["insert", "movie.xa", "--bin", "%d" % (len(XA_GAME) // 2352 - 4), "--xa", "--image",
      "game.bin", "-o", "m.ppf"], 0, None, []),
    ("insert_bin_xa_past_the_end", {"movie.xa": MOVIE, "game.bin": XA_GAME},
     ["insert", "movie.xa", "--bin", "%d" % (len(XA_GAME) // 2352 - 3), "--xa", "--image",
      "game.bin", "-o", "m.ppf"], 1, None, ["m.ppf"]),
    ("insert_as_xa_too_long", {"movie.xa": MOVIE, "game.bin": XA_GAME},
     ["insert", "movie.xa", "--as", "/XA/VOICE.XA", "--image", "game.bin", "-o", "v.ppf"], 1,
     None, ["v.ppf"]),
    ("insert_as_xa_part_sector", {"voice.xa": VOICE[:-1], "game.bin": XA_GAME},
     ["insert", "voice.xa", "--as", "/XA/VOICE.XA", "--image", "game.bin", "-o", "v.ppf"], 1,
     None, ["v.ppf"]),
    ("files_rock_ridge", {"rr.iso": ROCK_RIDGE_ISO}, ["files", "--json", "rr.iso"], 0, None, []),
    ("files_cut_short", {"cut.iso": CUT_ISO}, ["files", "cut.iso"], 1, None, []),
    ("files_not_iso", {"a.bin": A}, ["files", "a.bin"], 1, None, []),
    ("insert_as_iso", {"title.tim": TITLE, "game.iso": GAME_ISO},
     ["insert", "title.tim", "--as", "/sub/big.bin", "--image", "game.iso", "-o", "p.ppf"], 0,
     None, []),
    ("insert_as_mode1", {"title.tim": TITLE, "game.bin": GAME_MODE1},
     ["insert", "title.tim", "--as", "SUB/BIG.BIN;1", "--image", "game.bin", "-o", "p.ppf"], 0,
     None, []),
    ("insert_as_mode2_many", {"title.tim": TITLE[:150], "game.bin": GAME_MODE2},
     ["insert", "title.tim", "--as", "/MANY/FILE69.BIN", "--image", "game.bin", "--ppf3",
      "--undo", "-o", "p.ppf"], 0, None, []),
    ("insert_as_rock_ridge", {"title.tim": TITLE[:3000], "rr.iso": ROCK_RIDGE_ISO},
     ["insert", "title.tim", "--as", "/Data/Title.tim", "--image", "rr.iso", "-o", "p.ppf"], 0,
     None, []),
    ("insert_as_too_big", {"big.tim": TOO_BIG, "game.bin": GAME_MODE1},
     ["insert", "big.tim", "--as", "/SUB/BIG.BIN", "--image", "game.bin", "-o", "p.ppf"], 1,
     None, ["p.ppf"]),
    ("insert_as_missing", {"title.tim": TITLE, "game.iso": GAME_ISO},
     ["insert", "title.tim", "--as", "/SUB/NONE.BIN", "--image", "game.iso", "-o", "p.ppf"], 1,
     None, ["p.ppf"]),
    # apply and undo give the Linux program's bytes, in a copy and in place.
    ("apply_into_copy", {"g.ppf": AGAINST_ISO_LIKE, "game.iso": ISO_LIKE},
     ["apply", "g.ppf", "game.iso", "-o", "out.iso"], 0, ("out.iso", PATCHED_ISO_LIKE), []),
    ("apply_in_place", {"g.ppf": AGAINST_ISO_LIKE, "game.iso": ISO_LIKE},
     ["apply", "g.ppf", "game.iso", "--in-place"], 0, ("game.iso", PATCHED_ISO_LIKE),
     ["game.iso-journal"]),
    ("apply_already_applied", {"g.ppf": AGAINST_ISO_LIKE, "game.iso": PATCHED_ISO_LIKE},
     ["apply", "g.ppf", "game.iso", "--in-place"], 1, ("game.iso", PATCHED_ISO_LIKE), []),
    ("apply_not_its_image", {"g.ppf": AGAINST_ISO_LIKE, "game.iso": ISO_LIKE[:-1]},
     ["apply", "g.ppf", "game.iso", "-o", "out.iso"], 1, None, ["out.iso"]),
    ("apply_grows", {"p.ppf": hand_patch([(len(ISO_LIKE) - 2, b"\x01\x02\x03\x04", b"")]),
                     "game.iso": ISO_LIKE},
     ["apply", "p.ppf", "game.iso", "--in-place"], 0,
     ("game.iso", ISO_LIKE[:-2] + b"\x01\x02\x03\x04"), []),
    ("undo_in_place", {"u.ppf": UNDO_PATCH,
                       "game.iso": ISO_LIKE[:100] + b"\xEE" * 20 + b"\xDD" * 40
                       + ISO_LIKE[160:]},
     ["undo", "u.ppf", "game.iso", "--in-place"], 0, ("game.iso", ISO_LIKE), []),
    # The journal of a run killed halfway is rolled back, and the apply then goes through.
    ("apply_rolls_back_journal", {"g.ppf": AGAINST_ISO_LIKE, "game.iso": HALF_PATCHED,
                                  "game.iso-journal": sealed_journal(
                                      len(ISO_LIKE), [(0x5000, ISO_LIKE[0x5000:0x5010])])},
     ["apply", "g.ppf", "game.iso", "--in-place"], 0, ("game.iso", PATCHED_ISO_LIKE),
     ["game.iso-journal"]),
    ("show_image_journal_of_another", {"g.ppf": AGAINST_ISO_LIKE, "game.iso": HALF_PATCHED[:-5],
                                       "game.iso-journal": sealed_journal(
                                           len(ISO_LIKE), [(0x5000, ISO_LIKE[0x5000:0x5010])])},
     ["show", "g.ppf", "--image", "game.iso"], 1, ("game.iso", HALF_PATCHED[:-5]), []),
    ("list", {"t.ppj": PROJECT}, ["list", "t.ppj"], 0, None, []),
    ("list_missing", {}, ["list", "none.ppj"], 1, None, []),
    ("show", {"p.ppf": GOOD_PATCH}, ["show", "p.ppf"], 0, None, []),
    ("show_records", {"p.ppf": GOOD_PATCH}, ["show", "--records", "p.ppf"], 0, None, []),
    ("show_cut", {"p.ppf": GOOD_PATCH[:1000]}, ["show", "p.ppf"], 1, None, []),
    ("build_recipe", RECIPE_FILES, ["build", "rel/t.toml"], 0, ("rel/out/t.ppf", RECIPE_PATCH),
     []),
    ("build_recipe_options_win", dict(RECIPE_FILES, **{"rel/file_id.diz": DIZ}),
     ["build", "rel/t.toml", "--diz", "-o", "rel/o.ppf"], 0, ("rel/o.ppf", RECIPE_PATCH),
     ["rel/out/t.ppf"]),
    ("build_recipe_against_image", {"r.toml": IMAGE_RECIPE, "a.bin": A, "game.iso": ISO_LIKE},
     ["build", "r.toml", "-o", "g.ppf"], 0, ("g.ppf", AGAINST_ISO_LIKE), []),
    ("build_recipe_refused", {"r.toml": b"[[insert]]\nfile = \"a.bin\"\niso = 1\nbni = 2\n",
                              "a.bin": A},
     ["build", "r.toml", "-o", "x.ppf"], 1, None, ["x.ppf"]),
    ("build_recipe_missing_file", {"rel/t.toml": RECIPE}, ["build", "rel/t.toml"], 1, None,
     ["rel/out/t.ppf"]),
    ("build_large_recipe", {"r.toml": LARGE_RECIPE, "s.bin": SMALL},
     ["build", "r.toml", "-o", "r.ppf"], 0, ("r.ppf", LARGE_RECIPE_PATCH), []),
    ("list_recipe", RECIPE_FILES, ["list", "rel/t.toml"], 0, None, []),
    ("list_recipe_json", RECIPE_FILES, ["list", "--json", "rel/t.toml"], 0, None, []),
    ("recipe_of_project", {"t.ppj": PROJECT}, ["recipe", "t.ppj"], 0, None, []),
    ("usage_no_command", {}, [], 2, None, []),
    ("usage_unknown_option", {}, ["list", "--iso", "1", "t.ppj"], 2, None, []),
    ("help", {}, ["--help"], 0, None, []),
    ("version", {}, ["--version"], 0, None, []),
    ("help_of_command", {}, ["help", "insert"], 0, None, []),
    ("command_help", {}, ["build", "--help"], 0, None, []),
    ("usage_select_mode", {"a.bin": A}, ["insert", "a.bin", "-o", "x"], 2, None, ["x.ppf"]),
    ("usage_value_missing", {"a.bin": A}, ["insert", "a.bin", "--iso", "-o", "x"], 2, None,
     ["x.ppf"]),
    ("usage_before_command", {}, ["-x", "list", "t.ppj"], 2, None, []),
    ("quiet_before_command", {"a.bin": A}, ["-q", "insert", "a.bin", "--iso", "2", "--output=q"],
     0, ("q.ppf", expect.patch("", [(A, expect.ISO_SECTOR, 2)])), []),
    ("output_attached", {"a.bin": A}, ["insert", "a.bin", "--iso", "2", "-oq"], 0,
     ("q.ppf", expect.patch("", [(A, expect.ISO_SECTOR, 2)])), []),
    ("output_dotted_folder", {"a.bin": A, "rel.v1.0/keep": b""},
     ["insert", "a.bin", "--iso", "2", "-o", "rel.v1.0/trans"], 0,
     ("rel.v1.0/trans.ppf", expect.patch("", [(A, expect.ISO_SECTOR, 2)])), []),
    ("output_folder", {"a.bin": A, "rel/keep": b""},
     ["insert", "a.bin", "--iso", "2", "-o", "rel/"], 1, None, ["rel/.ppf"]),
    ("guard_raw_image", {"a.bin": A, "game.bin": RAW_LIKE},
     ["insert", "a.bin", "--iso", "2", "-o", "game.bin"], 1, ("game.bin", RAW_LIKE), []),
    ("guard_iso_image_build", {"t.ppj": PROJECT, "rel/a.bin": A, "rel/game.iso": ISO_LIKE},
     ["build", "t.ppj", "--skip-missing", "-o", "rel/game.iso"], 1, ("rel/game.iso", ISO_LIKE),
     []),
    ("guard_forced", {"a.bin": A, "game.bin": RAW_LIKE},
     ["insert", "a.bin", "--iso", "2", "--force", "-o", "game.bin"], 0,
     ("game.bin", expect.patch("", [(A, expect.ISO_SECTOR, 2)])), []),
    ("patch_over_patch", {"a.bin": A, "p.ppf": GOOD_PATCH},
     ["insert", "a.bin", "--iso", "2", "-o", "p.ppf"], 0,
     ("p.ppf", expect.patch("", [(A, expect.ISO_SECTOR, 2)])), []),
    ("image_missing", {"a.bin": A},
     ["insert", "a.bin", "--iso", "2", "--image", "nosuch.bin", "-o", "x"], 1, None, ["x.ppf"]),
    ("show_image_missing", {"p.ppf": GOOD_PATCH}, ["show", "p.ppf", "--image", "nosuch.bin"], 1,
     None, []),
    ("build_entry_is_folder", {"t.ppj": PROJECT, "rel/a.bin/keep": b"", "rel/b.bin": B},
     ["build", "t.ppj", "-o", "rel/t.ppf"], 1, None, ["rel/t.ppf"]),
]


AUDIO = content(17, 30 * 2352)
# The pregap as rippers keep it: 150 raw data sectors of zeros before the data track.
PREGAP = raw_image(bytes(150 * 2048), 2)


def cue_sheet(*lines):
    return "".join(line + "\r\n" for line in lines).encode()


def cue_cases():
    """Cue sheets as IMAGE: the Windows program finds the data track's BIN as the Linux one
    does, past a pregap too, the patch against a set of one BIN per track is the Linux
    program's patch against that BIN itself, and apply patches that BIN."""
    with tempfile.TemporaryDirectory() as scratch:
        lay_out(scratch, {"title.tim": TITLE, "game.bin": GAME_MODE2})
        status, _, err = run(settings.native, scratch, ["insert", "title.tim", "--as",
                             "/SUB/BIG.BIN", "--image", "game.bin", "-o", "p.ppf"], False)
        check(status == 0, "the Linux program made no patch against the BIN: %s" % err)
        with open(os.path.join(scratch, "p.ppf"), "rb") as stream:
            against_bin = stream.read()
    patched_bin = bytearray(GAME_MODE2)
    for offset, data in patch_records(against_bin):
        patched_bin[offset:offset + len(data)] = data
    patched_bin = bytes(patched_bin)
    split = {"title.tim": TITLE, "game (Track 1).bin": GAME_MODE2, "game (Track 2).bin": AUDIO,
             "game.cue": cue_sheet('FILE "game (Track 1).bin" BINARY', "  TRACK 01 MODE2/2352",
                                   "    INDEX 01 00:00:00", 'FILE "game (Track 2).bin" BINARY',
                                   "  TRACK 02 AUDIO", "    INDEX 00 00:00:00",
                                   "    INDEX 01 00:02:00")}
    data_sectors = len(GAME_MODE1) // 2352
    single = {"title.tim": TITLE, "game.bin": GAME_MODE1 + AUDIO,
              "game.cue": cue_sheet("FILE game.bin BINARY", "  TRACK 01 MODE1/2352",
                                    "    INDEX 01 00:00:00", "  TRACK 02 AUDIO",
                                    "    INDEX 01 %02d:%02d:%02d" % (data_sectors // 4500,
                                                                      data_sectors // 75 % 60,
                                                                      data_sectors % 75))}
    pregap = {"title.tim": TITLE, "game.bin": PREGAP + GAME_MODE2,
              "game.cue": cue_sheet('FILE "game.bin" BINARY', "  TRACK 01 MODE2/2352",
                                    "    INDEX 00 00:00:00", "    INDEX 01 00:02:00")}
    audio_first = dict(split, **{"game.cue": cue_sheet(
        'FILE "game (Track 2).bin" BINARY', "  TRACK 01 AUDIO", "    INDEX 01 00:00:00")})
    missing = {"title.tim": TITLE, "game.cue": split["game.cue"]}
    unreadable = dict(split, **{"game.cue": cue_sheet('FILE "game (Track 1).bin" BINARY',
                                                      "  TRACK 01 MODE3/2352")})
    insert = ["insert", "title.tim", "--as", "/SUB/BIG.BIN", "--image", "game.cue", "-o",
              "p.ppf"]
    return [
        ("cue_insert_as_split", split, insert, 0, ("p.ppf", against_bin), []),
        ("cue_files_split", split, ["files", "game.cue"], 0, None, []),
        ("cue_show_image_split", dict(split, **{"p.ppf": against_bin}),
         ["show", "p.ppf", "--image", "game.cue"], 0, None, []),
        ("cue_insert_as_single", single, insert, 0, None, []),
        ("cue_files_single_json", single, ["files", "--json", "game.cue"], 0, None, []),
        ("cue_insert_bin_pregap", pregap,
         ["insert", "title.tim", "--bin", "20", "--image", "game.cue", "-o", "p.ppf"], 0, None,
         []),
        ("cue_files_pregap", pregap, ["files", "game.cue"], 0, None, []),
        ("cue_insert_as_pregap", pregap, insert, 0, None, []),
        ("cue_apply_in_place", dict(split, **{"p.ppf": against_bin}),
         ["apply", "p.ppf", "game.cue", "--in-place"], 0,
         ("game (Track 1).bin", patched_bin), []),
        ("cue_audio_first", audio_first, insert, 1, None, ["p.ppf"]),
        ("cue_missing_bin", missing, insert, 1, None, ["p.ppf"]),
        ("cue_unreadable", unreadable, insert, 1, None, ["p.ppf"]),
    ]


def lay_out(folder, files):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)


def run_case(name, files, args, status, made, absent):
    windows_folder = os.path.join(settings.root, "windows", name)
    linux_folder = os.path.join(settings.root, "linux", name)
    lay_out(windows_folder, files)
    lay_out(linux_folder, files)
    on_windows = run(settings.exe, windows_folder, args, True)
    on_linux = run(settings.native, linux_folder, args, False)

    check(on_windows[0] == status, "exit status %d, expected %d; stderr %r"
          % (on_windows[0], status, on_windows[2]))
    check(on_windows[1] == on_linux[1], "stdout %r, on Linux %r" % (on_windows[1], on_linux[1]))
    check(on_windows[2] == on_linux[2], "stderr %r, on Linux %r" % (on_windows[2], on_linux[2]))
    # show --image tells on stdout why the image does not fit; every other failure has
    # its message.
    if status != 0 and not (args[:1] == ["show"] and "--image" in args):
        check(on_windows[2].startswith("sectorsmith-cli: "), "no message for a failure: %r"
              % (on_windows[2],))
    windows_files, linux_files = files_in(windows_folder), files_in(linux_folder)
    check(sorted(windows_files) == sorted(linux_files),
          "files %s, on Linux %s" % (sorted(windows_files), sorted(linux_files)))
    for path, data in windows_files.items():
        check(data == linux_files[path], "%s differs from the Linux program's" % path)
    if made is not None:
        path, data = made
        check(windows_files.get(path) == data, "%s is not the expected patch" % path)
    for path in absent:
        check(path not in windows_files, "%s was written" % path)


def patch_records(patch):
    """(offset, bytes) of each record of a PPF 2.0 patch without a trailer."""
    at = len(expect.patch_header(""))
    while at < len(patch):
        offset, length = struct.unpack_from("<iB", patch, at)
        yield offset, patch[at + 5:at + 5 + length]
        at += 5 + length


def show_image_cases():
    """show --image of patches that the Linux program made with --as, against the image
    they were made for, that image in another layout, and the image with the patch on."""
    cases = []
    for kind, image, other in (("iso", GAME_ISO, GAME_MODE1), ("mode1", GAME_MODE1, GAME_ISO),
                               ("mode2", GAME_MODE2, GAME_MODE1)):
        with tempfile.TemporaryDirectory() as scratch:
            lay_out(scratch, {"title.tim": TITLE, "game.img": image})
            status, _, err = run(settings.native, scratch, ["insert", "title.tim", "--as",
                                 "/SUB/BIG.BIN", "--image", "game.img", "-o", "p.ppf"], False)
            check(status == 0, "the Linux program made no patch against %s: %s" % (kind, err))
            with open(os.path.join(scratch, "p.ppf"), "rb") as stream:
                patch = stream.read()
        patched = bytearray(image)
        for offset, data in patch_records(patch):
            patched[offset:offset + len(data)] = data
        for against, target, status in (("", image, 0), ("_other", other, 1),
                                        ("_patched", bytes(patched), 0)):
            cases.append(("show_image_%s%s" % (kind, against), {"p.ppf": patch, "g.img": target},
                          ["show", "p.ppf", "--image", "g.img"], status, None, []))
        cases.append(("show_image_%s_json" % kind, {"p.ppf": patch, "g.img": image},
                      ["show", "--json", "p.ppf", "--image", "g.img"], 0, None, []))
    return cases


def run_standard_streams():
    """-o - writes the patch's bytes to standard output, and show - reads one from
    standard input, as the Linux program does: no line ends are put in or taken out. A
    device named by -o is written as it is."""
    folder = os.path.join(settings.root, "windows", "standard_streams")
    lay_out(folder, {"a.bin": A, "b.bin": B})
    wanted = expect.patch("", [(B, expect.BIN_SECTOR, 5)])
    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        done = subprocess.run(["wine", settings.exe, "insert", "b.bin", "--bin", "5", "-o", "-"],
                              cwd=folder, stdin=subprocess.DEVNULL, stdout=out_file,
                              stderr=err_file, timeout=120)
        out_file.seek(0)
        err_file.seek(0)
        made, err = out_file.read(), err_file.read()
    check(done.returncode == 0 and err == b"", "-o -: exit status %d, stderr %r"
          % (done.returncode, err))
    check(made == wanted, "-o -: %d bytes, not the patch of %d" % (len(made), len(wanted)))
    with tempfile.TemporaryFile() as in_file, tempfile.TemporaryFile() as out_file:
        in_file.write(GOOD_PATCH)
        in_file.seek(0)
        shown = subprocess.run(["wine", settings.exe, "show", "-"], cwd=folder, stdin=in_file,
                               stdout=out_file, stderr=subprocess.DEVNULL, timeout=120)
        out_file.seek(0)
        shown_out = out_file.read()
    lay_out(os.path.join(settings.root, "linux", "standard_streams"), {"p.ppf": GOOD_PATCH})
    expected = run(settings.native, os.path.join(settings.root, "linux", "standard_streams"),
                   ["show", "p.ppf"], False)
    got = shown_out.decode("latin-1").replace("\r\n", "\n")
    check(shown.returncode == 0 and got == expected[1],
          "show -: exit status %d, stdout %r, on Linux %r" % (shown.returncode, got, expected[1]))

    # NUL, the Windows null device, keeps its name as /dev/null does, and no file is made.
    status, out, err = run(settings.exe, folder, ["insert", "a.bin", "--iso", "1", "-o", "NUL"],
                           True)
    check(status == 0 and out == "File NUL created!\n" and err == "",
          "-o NUL: exit status %d, stdout %r, stderr %r" % (status, out, err))
    check(sorted(files_in(folder)) == ["a.bin", "b.bin"], "files: %r" % sorted(files_in(folder)))


def run_interrupted():
    """Ctrl+C mid-build (Wine's console control event for SIGINT) removes the new file and
    leaves the earlier patch; the program ends as a Ctrl+C ends it. The build is held at
    its question about a missing entry by a stderr pipe already full."""
    folder = os.path.join(settings.root, "windows", "interrupted")
    big = content(31, 3000000)
    lay_out(folder, {"out/big.bin": big, "out/p.ppf": b"PPF20, an earlier patch",
                     "job.ppj": project_file("", [("big.bin", 1, 0), ("missing.bin", 1, 0)])})
    out = os.path.join(folder, "out")
    for _ in range(3):  # a few times, for a handler that works only now and then
        read_end, write_end = os.pipe()
        flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
        fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        try:
            while True:
                os.write(write_end, bytes(4096))
        except BlockingIOError:
            pass
        fcntl.fcntl(write_end, fcntl.F_SETFL, flags)
        build = subprocess.Popen(["wine", settings.exe, "build", "job.ppj", "--skip-missing",
                                  "-o", "out/p.ppf"], cwd=folder, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=write_end)
        os.close(write_end)
        try:
            deadline = time.monotonic() + 60
            while not any(name.startswith(".ss") for name in os.listdir(out)):
                check(build.poll() is None, "the build ended before it made its new file")
                check(time.monotonic() < deadline, "no new file within 60 s")
                time.sleep(0.05)
            time.sleep(0.5)
            os.kill(build.pid, signal.SIGINT)
            try:
                status = build.wait(30)
            except subprocess.TimeoutExpired:
                build.kill()
                build.wait()
                raise CaseFailed("the build did not end on Ctrl+C")
        finally:
            os.close(read_end)
        # STATUS_CONTROL_C_EXIT, of which Wine passes on the low byte.
        check(status & 0xff == 0x3a, "exit status %d after Ctrl+C" % status)
        check(sorted(os.listdir(out)) == ["big.bin", "p.ppf"], "files left: %r"
              % sorted(os.listdir(out)))
        with open(os.path.join(out, "p.ppf"), "rb") as stream:
            check(stream.read() == b"PPF20, an earlier patch", "the earlier patch was changed")


def run_in_code_page(folder, args, locale):
    """The Windows program alone, its bytes out as they are: the code page is the test's."""
    env = dict(os.environ)
    if locale:
        env.update(LANG=locale, LC_ALL=locale, LOCPATH=settings.locale_path)
    return run_captured(["wine", settings.exe] + args, folder, env)


def linux_output(files, args):
    """The Linux program's exit status, stdout and files, with names of plain ASCII."""
    with tempfile.TemporaryDirectory() as scratch:
        lay_out(scratch, files)
        status, out, _ = run(settings.native, scratch, args, False)
        return status, out, files_in(scratch)


def names_outside_ascii(case, insert, patch, project, image, description, encoding,
                        locale=None):
    """Every path the command line hands the system, in the ANSI code page: the insert,
    the patch (replacing an earlier one), the project, its entries and the folder the
    build moves into, and an image read by libcdio; and a patch that is its own insert,
    refused under such a name too."""
    folder = os.path.join(settings.root, "windows", case)
    sub = insert.split(".")[0]
    data = content(case, 3000)
    entries = [(insert, expect.ISO_SECTOR, 1)]
    lay_out(folder, {insert: data, patch: b"PPF20, an earlier patch",
                     os.path.join(sub, project): expect.project(description, entries, encoding),
                     os.path.join(sub, insert): data, os.path.join(sub, image): GAME_MODE1})
    wanted = expect.patch(description, [(data, expect.ISO_SECTOR, 1)], None, encoding)
    line = (insert + " - Mode 1 - 0x1\r\n").encode(encoding)

    status, out, err = run_in_code_page(
        folder, ["insert", insert, "--iso", "1", "--description", description, "-o", patch],
        locale)
    check(status == 0, "insert: exit status %d; stderr %r" % (status, err))
    check(out.endswith(("\\%s created!\r\n" % patch).encode(encoding)), "insert: stdout %r" % out)
    status, out, err = run_in_code_page(
        folder, ["build", os.path.join(sub, project), "-o", os.path.join(sub, patch)], locale)
    check(status == 0, "build: exit status %d; stderr %r" % (status, err))
    status, out, err = run_in_code_page(folder, ["list", os.path.join(sub, project)], locale)
    check(status == 0 and out.endswith(line), "list: exit status %d, stdout %r" % (status, out))
    status, out, err = run_in_code_page(
        folder, ["insert", insert, "--iso", "1", "-o", insert], locale)
    check(status == 1 and err == ("sectorsmith-cli: %s is not a PPF patch (it holds 3000 bytes "
                                  "of something else); --force replaces it anyway\r\n"
                                  % insert).encode(encoding),
          "no patch: exit status %d, stderr %r" % (status, err))
    status, out, err = run_in_code_page(
        folder, ["insert", insert, "--iso", "1", "--force", "-o", insert], locale)
    check(status == 1 and err.endswith(("\\%s is one of the patch's inputs!\r\n"
                                        % insert).encode(encoding)),
          "own input: exit status %d, stderr %r" % (status, err))

    # The image named in the code page, its files listed and one of them replaced, as the
    # Linux program does it under a plain name.
    image_path = os.path.join(sub, image)
    status, out, err = run_in_code_page(folder, ["files", image_path], locale)
    linux = linux_output({"game.bin": GAME_MODE1}, ["files", "game.bin"])
    check(status == 0 and out.replace(b"\r\n", b"\n") == linux[1].encode("latin-1"),
          "files: exit status %d, stdout %r, on Linux %r; stderr %r" % (status, out, linux[1], err))
    as_patch = os.path.join(sub, "as-" + patch)
    status, out, err = run_in_code_page(
        folder, ["insert", insert, "--as", "/SUB/BIG.BIN", "--image", image_path, "-o", as_patch],
        locale)
    linux = linux_output({"a.bin": data, "game.bin": GAME_MODE1},
                         ["insert", "a.bin", "--as", "/SUB/BIG.BIN", "--image", "game.bin",
                          "-o", "p.ppf"])
    check(status == 0 and linux[0] == 0, "insert --as: exit status %d (on Linux %d); stderr %r"
          % (status, linux[0], err))

    files = files_in(folder)
    check(files.get(patch) == wanted, "%s is not the expected patch" % patch)
    check(files.get(os.path.join(sub, patch)) == wanted, "the built %s is not the patch" % patch)
    check(files.get(as_patch) == linux[2]["p.ppf"], "the patch --as made differs from Linux's")
    check(files.get(insert) == data, "the insert was changed")
    check(sorted(files) == sorted([insert, patch, os.path.join(sub, project),
                                   os.path.join(sub, insert), os.path.join(sub, patch),
                                   image_path, as_patch]),
          "files left: %r" % sorted(files))


def run_western_names():
    """Names of code page 1252: accented letters and the euro sign (0x80)."""
    names_outside_ascii("western_names", "café€.bin", "€.ppf", "projet-é.ppj", "jeu-é€.bin",
                        "Café €", "cp1252")


def run_cyrillic_names():
    """Names of code page 1251, the ANSI code page of a Russian system."""
    names_outside_ascii("cyrillic_names", "файл.bin", "патч.ppf", "проект.ppj", "образ.bin",
                        "Перевод", "cp1251", "ru_RU.UTF-8")


# The system's own DLLs the programs import, those of them only the window needs, and
# the one only the command line needs: libcdio's cue reader comes with the library's
# table of drive drivers, whose Windows one calls WINMM (never run here).
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "comdlg32.dll"}
WINDOW_DLLS = {"user32.dll", "comdlg32.dll"}
CLI_DLLS = {"winmm.dll"}


def imports_of(exe):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True,
                          text=True, check=True).stdout
    return sorted(line.split(":", 1)[1].strip().lower() for line in dump.splitlines()
                  if line.strip().startswith("DLL Name:"))


def resources_of(exe):
    """(type, name) of each resource the program carries, and its version numbers."""
    listed = subprocess.run(["wrestool", "--list", exe], capture_output=True, text=True,
                            check=True).stdout
    found = set()
    for line in listed.splitlines():
        fields = dict(part.lstrip("-").split("=", 1) for part in line.split()
                      if part.startswith("--"))
        found.add((fields["type"], fields["name"]))
    block = subprocess.run(["wrestool", "--extract", "--raw", "--type=16", exe],
                           capture_output=True, check=True).stdout
    fixed = block.find(struct.pack("<I", 0xFEEF04BD))
    if fixed < 0:
        return found, None
    high, low = struct.unpack_from("<II", block, fixed + 8)
    return found, (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)


def project_version():
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(source) as stream:
        words = re.search(r"project\(sectorsmith VERSION ([0-9.]+)", stream.read()).group(1)
    numbers = [int(word) for word in words.split(".")]
    return tuple(numbers + [0] * (4 - len(numbers)))


def check_resources(window_exe):
    """Icon, version from the CMake project and, for the window program, the manifest
    and the dialog: their absence would not show in any scenario."""
    faults = []
    # RT_ICON 3, RT_DIALOG 5, RT_GROUP_ICON 14, RT_VERSION 16, RT_MANIFEST 24.
    wanted = {settings.exe: {("14", "1"), ("16", "1")},
              window_exe: {("5", "101"), ("14", "1"), ("16", "1"), ("24", "1")}}
    for exe, needed in wanted.items():
        found, version = resources_of(exe)
        if not needed <= found or not any(kind == "3" for kind, _ in found):
            faults.append("%s lacks resources: %s" % (exe, sorted(needed - found)))
        if version != project_version():
            faults.append("%s has version %s, the project %s" % (exe, version, project_version()))
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="a folder for the cases' files")
    parser.add_argument("--exe", required=True, help="sectorsmith-cli.exe")
    parser.add_argument("--native", required=True, help="the Linux sectorsmith-cli")
    parser.add_argument("--window", required=True, help="sectorsmith.exe")
    parser.add_argument("--locale-path", default="", help="where the cases' locales are")
    parser.parse_args(namespace=settings)

    # One wineserver for every case, instead of one started and stopped for each run; it
    # exits with 2 when one already serves the prefix, which does as well.
    subprocess.run(["wineserver", "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    failed = []
    # Statically linked, libiso9660 and libcdio too, and the console answers the window
    # calls: the system's own DLLs, and for the command line no window library.
    for exe, wanted in ((settings.exe, SYSTEM_DLLS - WINDOW_DLLS | CLI_DLLS),
                        (settings.window, SYSTEM_DLLS)):
        imports = imports_of(exe)
        if imports != sorted(wanted):
            print("wine: %s imports %s, expected %s" % (exe, imports, sorted(wanted)))
            failed.append("imports")
    for fault in check_resources(settings.window):
        print("wine: " + fault)
        failed.append("resources")
    runs = [(case[0], functools.partial(run_case, *case))
            for case in CASES + show_image_cases() + cue_cases()]
    runs.append(("standard_streams", run_standard_streams))
    runs.append(("interrupted", run_interrupted))
    runs.append(("western_names", run_western_names))
    runs.append(("cyrillic_names", run_cyrillic_names))
    for name, run_it in runs:
        began = time.monotonic()
        try:
            run_it()
            outcome = "passed"
        except (CaseFailed, subprocess.TimeoutExpired) as fault:
            outcome = "FAILED: %s" % fault
            failed.append(name)
        print("wine: cli %-28s %5.1f s  %s" % (name, time.monotonic() - began, outcome),
              flush=True)
    if failed:
        print("wine: %d command-line case(s) failed: %s" % (len(failed), ", ".join(failed)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
