#!/usr/bin/env python3
"""sectorsmith-cli in pipelines: --json read back with Python's json and compared with
the project and patch bytes, --strict's exit status, -q, "--", the progress line on a
terminal, and patches through pipes.

    pipeline_test.py SECTORSMITH_CLI (json_list | json_show | json_show_image | json_files |
                                      strict | quiet | dashes | progress |
                                      progress_waiting | standard_streams)
"""
import ctypes
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
import expected_bytes as expect  # noqa: E402  the layouts, worked out on their own

program = None
scratch = None


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def write(name, data):
    path = os.path.join(scratch, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(data)
    return path


def read(name):
    with open(os.path.join(scratch, name), "rb") as stream:
        return stream.read()


def run(*args):
    done = subprocess.run([program, *args], cwd=scratch, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def content(seed, size):
    return bytes((i * seed + i // 251) % 256 for i in range(size))


def project_bytes(description, entries):
    """description and paths as bytes, so that any byte can be put in them."""
    out = b"ppj10" + description.ljust(50, b"\0")[:50] + struct.pack("<i", len(entries))
    for path, mode, value in entries:
        out += bytes([len(path)]) + path + struct.pack("<Bi", mode, value)
    return out


def header(description):
    return b"PPF20\x01" + description.ljust(50, b"\0") + bytes(4) + bytes(1024)


def text_bytes(text):
    """The bytes a --json string stands for: UTF-8, with "\\udcXX" for the byte XX."""
    check(isinstance(text, str), "%r is not a string" % (text,))
    return text.encode("utf-8", "surrogateescape")


def document(out):
    check(out.endswith(b"\n"), "the document does not end with a newline")
    # Control characters, C1 ones included, come only as escapes.
    raw = re.search(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]", out)
    check(raw is None, "a raw control character in %r" % out[:300])
    # One document: json.loads refuses anything after it.
    return json.loads(out.decode("utf-8", "strict"))


def on_terminal(text):
    """A text as list prints it: C0 controls, DEL and C1 controls (as UTF-8, or as bytes
    0x80 to 0x9f outside it) as \\xHH; everything else as it is."""
    out, at = b"", 0
    while at < len(text):
        for length in (4, 3, 2, 1):
            piece = text[at:at + length]
            try:
                character = piece.decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(character) == 1:
                break
        else:
            piece, character = text[at:at + 1], None
        if character is None:
            out += b"\\x%02x" % piece[0] if piece[0] < 0xa0 else piece
        elif ord(character) < 0x20 or 0x7f <= ord(character) < 0xa0:
            out += b"".join(b"\\x%02x" % byte for byte in piece)
        else:
            out += piece
        at += len(piece)
    return out


# Texts with every kind of byte: valid UTF-8 of each length, bytes that are not UTF-8
# (a lone continuation byte, a cut sequence, an overlong form, a surrogate, a code point
# past U+10FFFF, bytes that never occur), quotes, backslashes and control bytes.
AWKWARD = (b"Caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x92\xbf \xe9 \x80 \xc3 \xc0\xaf \xed\xa0\x80"
           b" \xf4\x90\x80\x80 \xff\xfe \"q\" \\ \t\x01\x7f")[:49]


def json_list():
    """list --json: the description and every entry as the project file holds them."""
    entries = [(b"C:\\games\\intro.str", 2, 500), (b"odd \xff\xc3\xa9\x01\xc2\x85\x9b.bin", 200, -1),
               (b"/cd/a.bin", 3, 0x7fffffff)]
    write("awkward.ppj", project_bytes(AWKWARD, entries))
    status, out, err = run("list", "--json", "awkward.ppj")
    check(status == 0 and err == b"", "list --json: status %d, stderr %r" % (status, err))
    got = document(out)
    check(sorted(got) == ["description", "entries"], "fields %s" % sorted(got))
    check(text_bytes(got["description"]) == AWKWARD,
          "description %r, expected %r" % (text_bytes(got["description"]), AWKWARD))
    check(len(got["entries"]) == len(entries), "%d entries" % len(got["entries"]))
    for item, (path, mode, value) in zip(got["entries"], entries):
        check(text_bytes(item["path"]) == path, "path %r, expected %r" % (item["path"], path))
        check(item["mode"] == mode and item["value"] == value, "entry %r" % (item,))
        line = path.rsplit(b"/", 1)[-1] + b" - Mode %d - 0x%x" % (mode, value & 0xffffffff)
        check(text_bytes(item["line"]) == line, "line %r, expected %r" % (item["line"], line))
    # The text form prints the same lines, escaped for a terminal.
    status, text, _ = run("list", "awkward.ppj")
    lines = text.split(b"\n")
    check(status == 0 and lines[0] == b"Description: " + on_terminal(AWKWARD),
          "list: %r" % lines[0])
    check(lines[1:-1] == [on_terminal(text_bytes(item["line"])) for item in got["entries"]],
          "list lines %r" % lines)

    # A description of all 50 bytes, with no zero byte, and a project without entries.
    write("full.ppj", project_bytes(b"D" * 50, []))
    got = document(run("list", "--json", "full.ppj")[1])
    check(got == {"description": "D" * 50, "entries": []}, "full description: %r" % (got,))

    # A load that fails prints no document.
    status, out, err = run("list", "--json", "missing.ppj")
    check(status == 1 and out == b""
          and err == b"sectorsmith-cli: File missing.ppj not found! Looked for "
          + os.path.join(scratch, "missing.ppj").encode() + b": No such file or directory.\n",
          "missing project: %d %r %r" % (status, out, err))


def parse_patch(data):
    """What show must tell about a PPF 2.0 patch, read here from its bytes."""
    facts = {"description": data[6:56].split(b"\0")[0], "file_size": len(data),
             "image_size": struct.unpack_from("<I", data, 56)[0]}
    end = len(data)
    facts["diz"] = None
    if data.endswith(b"@END_FILE_ID.DIZ", 0, len(data) - 4):
        length = struct.unpack_from("<i", data, len(data) - 4)[0]
        begin = len(data) - 4 - 16 - length - 18
        check(data[begin:begin + 18] == b"@BEGIN_FILE_ID.DIZ", "the test's own patch")
        facts["diz"] = (length, data[begin + 18:begin + 18 + length].rstrip(b"\0"))
        end = begin
    offsets, carried, at = [], 0, 1084
    while at < end:
        offset, length = struct.unpack_from("<iB", data, at)
        offsets.append(offset)
        carried += length
        at += 5 + length
    facts.update(records=len(offsets), data_bytes=carried,
                 lowest=min(offsets) if offsets else None,
                 highest=max(offsets) if offsets else None)
    return facts


def compare_show(name):
    status, out, err = run("show", "--json", name)
    check(status == 0 and err == b"", "show --json %s: %d %r" % (name, status, err))
    got = document(out)
    facts = parse_patch(read(name))
    check(text_bytes(got["description"]) == facts["description"], "description %r" % (got,))
    check(got["format"] == "PPF 2.0" and got["undo"] is None, "format %r" % (got,))
    check(got["records"] == facts["records"] and got["data_bytes"] == facts["data_bytes"],
          "records %r, expected %r" % (got, facts))
    check(got["lowest_offset"] == facts["lowest"] and got["highest_offset"] == facts["highest"],
          "offsets %r, expected %r" % (got, facts))
    check(got["file_size"] == facts["file_size"], "file size %r" % (got,))
    if facts["diz"] is None:
        check(got["file_id_diz"] is None, "a trailer where there is none: %r" % (got,))
    else:
        diz = got["file_id_diz"]
        check(diz["length"] == facts["diz"][0] and diz["complete"] is True, "trailer %r" % (diz,))
        check(text_bytes(diz["text"]) == facts["diz"][1],
              "trailer text %r, expected %r" % (text_bytes(diz["text"]), facts["diz"][1]))
    return got


def json_show():
    """show --json: every field against the patch's own bytes."""
    a, b = content(3, 700), content(5, 6000)
    write("a.bin", a)
    write("b.bin", b)
    diz = b"Fan translation \xe9\xc3\xa9\r\n\"v1.0\"\\\x00\x00"
    write("file_id.diz", diz)
    write("two.ppj", project_bytes(AWKWARD, [(b"a.bin", 1, 16), (b"b.bin", 2, 0x1f4)]))
    status, _, err = run("build", "two.ppj", "--diz", "-o", "two.ppf")
    check(status == 0, "build: %r" % err)
    check(read("two.ppf") == header(AWKWARD) + expect.records(a, 1, 16)
          + expect.records(b, 2, 0x1f4) + expect.diz_trailer(diz), "the patch built")
    compare_show("two.ppf")

    os.remove(os.path.join(scratch, "file_id.diz"))
    status, _, err = run("insert", "a.bin", "--offset", "0x7ffffd00", "-o", "one.ppf")
    check(status == 0, "insert: %r" % err)
    got = compare_show("one.ppf")
    check(got["highest_offset"] == 0x7ffffd00 + 510 and got["image_size"] == 0,
          "offsets near the top: %r" % (got,))

    # A patch of a header alone: no offsets to give.
    write("empty.ppf", header(b"nothing"))
    got = compare_show("empty.ppf")
    check(got["records"] == 0 and got["lowest_offset"] is None, "no records: %r" % (got,))

    status, out, err = run("show", "--json", "absent.ppf")
    check(status == 1 and out == b"" and err.startswith(b"sectorsmith-cli: absent.ppf "),
          "absent patch: %d %r %r" % (status, out, err))


def make_iso(folder, files, *options):
    """An ISO image of files (relative path as bytes: content) made by genisoimage."""
    root = os.path.join(scratch, folder)
    for name, data in files.items():
        path = os.path.join(os.fsencode(root), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)
    image = os.path.join(scratch, folder + ".iso")
    made = subprocess.run(["genisoimage", "-quiet", *options, "-o", image, root],
                          capture_output=True)
    check(made.returncode == 0, "genisoimage: %r" % made.stderr)
    return image


def json_files():
    """files --json: every file genisoimage put in the image, its size, its sectors, and
    its first sector holding its first bytes; names with bytes outside UTF-8 kept."""
    files = {b"readme.txt": content(3, 5), b"empty.dat": b"", b"sub/big.bin": content(7, 5000),
             b"sub/deeper/title.tim": content(13, 2049), b"sub/caf\xe9 \xc3\xa9.bin": content(9, 300)}
    image = make_iso("tree", files, "-R")
    status, out, err = run("files", "--json", "tree.iso")
    check(status == 0 and err == b"", "files --json: %d %r" % (status, err))
    got = document(out)
    check(sorted(got) == ["files", "image"] and got["image"] == "tree.iso", "fields %r" % (got,))
    with open(image, "rb") as stream:
        iso = stream.read()
    listed = {}
    for item in got["files"]:
        check(sorted(item) == ["extents", "first_sector", "gap_sectors", "kind", "path",
                               "sectors", "size", "unit_sectors"], "entry %r" % (item,))
        # One extent each, in one run, of 2048-byte sectors: genisoimage makes no other files.
        check(item["extents"] == [{"sector": item["first_sector"], "size": item["size"]}]
              and item["unit_sectors"] == 0 and item["gap_sectors"] == 0
              and item["kind"] == "form 1", "entry %r" % (item,))
        listed[text_bytes(item["path"])] = item
    check(sorted(listed) == sorted(b"/" + name for name in files),
          "paths %r, expected %r" % (sorted(listed), sorted(files)))
    for name, data in files.items():
        item = listed[b"/" + name]
        check(item["size"] == len(data) and item["sectors"] == -(-len(data) // 2048),
              "%r: %r" % (name, item))
        at = item["first_sector"] * 2048
        check(iso[at:at + len(data)] == data, "%r does not start at sector %d" % (name, at // 2048))
    # The text form lists the same files with the same numbers, in the same order.
    status, text, _ = run("files", "tree.iso")
    rows = [line.split(None, 3) for line in text.splitlines()]
    check(status == 0 and [[int(r[0]), int(r[1]), int(r[2])] for r in rows]
          == [[i["first_sector"], i["size"], i["sectors"]] for i in got["files"]],
          "files and files --json differ: %r" % text)

    write("plain.bin", bytes(4096))
    status, out, err = run("files", "--json", "plain.bin")
    check(status == 1 and out == b"" and err == b"sectorsmith-cli: plain.bin holds no ISO 9660 "
          b"filesystem\n", "not an image: %d %r %r" % (status, out, err))


def json_show_image():
    """show --json --image: how an image fits a patch, in the same document, and the exit
    status as without --json."""
    image = make_iso("disc", {b"a.bin": content(5, 40000)})
    with open(image, "rb") as stream:
        iso = stream.read()
    # A check block of zeros asks nothing of a PPF 2.0 patch's image: give it one to compare.
    iso = iso[:0x9320] + b"check" + iso[0x9320 + 5:]
    with open(image, "wb") as stream:
        stream.write(iso)
    new = content(21, 3000)
    write("new.bin", new)
    status, _, err = run("insert", "new.bin", "--iso", "20", "--image", "disc.iso", "-o", "fit.ppf")
    check(status == 0, "insert --image: %r" % err)
    status, out, err = run("show", "--json", "fit.ppf", "--image", "disc.iso")
    check(status == 0 and err == b"", "show --json --image: %d %r" % (status, err))
    got = document(out)
    check(got["image_size"] == len(iso) and got["check_block"] is True, "header %r" % (got,))
    check(got["image"] == {"path": "disc.iso", "size": len(iso), "size_matches": True,
                           "check_block_matches": True, "records_outside": 0,
                           "records_differing": got["records"], "already_applied": False,
                           "fits": True}, "image %r" % (got["image"],))
    # The image with the patch applied carries it; a shorter one does not fit.
    applied = bytearray(iso)
    applied[20 * 2048:20 * 2048 + len(new)] = new
    write("applied.iso", bytes(applied))
    status, out, _ = run("show", "--json", "fit.ppf", "--image", "applied.iso")
    got = document(out)["image"]
    check(status == 0 and got["already_applied"] and got["records_differing"] == 0,
          "applied: %r" % (got,))
    write("short.iso", iso[:len(iso) - 2048])
    status, out, _ = run("show", "--json", "fit.ppf", "--image", "short.iso")
    got = document(out)["image"]
    check(status == 1 and got["size_matches"] is False and got["fits"] is False,
          "short image: %d %r" % (status, got))
    # A patch made without an image has nothing to compare but its records.
    status, _, err = run("insert", "new.bin", "--iso", "20", "-o", "plain.ppf")
    status, out, _ = run("show", "--json", "plain.ppf", "--image", "applied.iso")
    got = document(out)["image"]
    check(status == 0 and got["size_matches"] is None and got["check_block_matches"] is None
          and got["fits"] is True, "plain patch: %d %r" % (status, got))


def strict():
    """--strict: a skipped entry makes exit status 1 once the patch is written, and each
    skipped entry is named on stderr; with nothing skipped it changes nothing."""
    a, b = content(7, 900), content(11, 300)
    write("in/a.bin", a)
    write("in/b.bin", b)
    entries = [(b"a.bin", 1, 1), (b"gone.bin", 1, 2), (b"b.bin", 3, 7), (b"far.bin", 3, 0x7fffffff),
               (b"a.bin", 9, 0)]
    write("in/far.bin", b"xy")  # two bytes from 2147483647 on: the second does not fit
    write("p.ppj", project_bytes(b"strict", entries))
    expected = header(b"strict") + expect.records(a, 1, 1) + expect.records(b, 3, 7)
    skipped = [b"File gone.bin not found!", b"File far.bin does not fit at that position!",
               b"Invalid insert mode for file a.bin!"]

    cases = [  # options, exit status, patch written, strict lines expected
        (["--skip-missing"], 0, True, False),
        (["--skip-missing", "--strict"], 1, True, True),
        (["--strict"], 1, False, False),
    ]
    for options, status_wanted, written, named in cases:
        target = os.path.join(scratch, "in", "p.ppf")
        if os.path.exists(target):
            os.remove(target)
        status, out, err = run("build", "p.ppj", *options, "-o", "in/p.ppf")
        check(status == status_wanted, "%s: status %d, expected %d; %r"
              % (options, status, status_wanted, err))
        check(os.path.exists(target) == written, "%s: patch written: %s" % (options, not written))
        if written:
            check(read("in/p.ppf") == expected, "%s: the patch" % options)
            check(out.startswith(b"File ") and out.endswith(b"p.ppf created!\n"), "%r" % out)
        strict_lines = [line for line in err.split(b"\n") if b"--strict" in line
                        and not line.endswith(b"Continuing with next file? Yes (--skip-missing)")]
        if named:
            check(strict_lines == [b"sectorsmith-cli: skipped, so --strict fails: " + text
                                   for text in skipped],
                  "%s: stderr %r" % (options, err))
        else:
            check(strict_lines == [], "%s: strict lines %r" % (options, strict_lines))

    # Nothing skipped: --strict changes nothing.
    write("good.ppj", project_bytes(b"strict", [(b"a.bin", 1, 1), (b"b.bin", 3, 7)]))
    status, out, err = run("build", "good.ppj", "--skip-missing", "--strict", "-o", "in/g.ppf")
    check(status == 0 and err == b"" and read("in/g.ppf") == expected,
          "clean strict build: %d %r" % (status, err))
    # The build's help tells what --skip-missing goes past.
    help_text = run("build", "--help")[1]
    check(re.search(rb"--skip-missing[^\n]*\n(?:[^\n]*\n){0,4}[^\n]*do not fit", help_text)
          and b"invalid mode" in help_text and b"--strict" in help_text, "help: %r" % help_text)


def quiet():
    """-q: only errors reach the terminal; the patch and the exit status are as without."""
    a = content(13, 400)
    write("a.bin", a)
    write("file_id.diz", b"hello")
    status, out, err = run("insert", "a.bin", "--iso", "3", "--diz", "-q", "-o", "q.ppf")
    check(status == 0 and out == b"" and err == b"", "quiet insert: %d %r %r" % (status, out, err))
    check(read("q.ppf") == header(b"") + expect.records(a, 1, 3) + expect.diz_trailer(b"hello"),
          "quiet insert's patch")
    write("q.ppj", project_bytes(b"", [(b"a.bin", 1, 0), (b"gone.bin", 1, 9)]))
    status, out, err = run("build", "q.ppj", "-q", "--skip-missing", "-o", "qb.ppf")
    check(status == 0 and out == b"" and err == b"", "quiet build: %d %r %r" % (status, out, err))
    status, out, err = run("build", "q.ppj", "-q", "--skip-missing", "--strict", "-o", "qs.ppf")
    check(status == 1 and out == b""
          and err == b"sectorsmith-cli: skipped, so --strict fails: File gone.bin not found!\n",
          "quiet strict build: %d %r %r" % (status, out, err))
    # Errors stay.
    status, out, err = run("insert", "a.bin", "--iso", "0x", "-q", "-o", "bad.ppf")
    check(status == 1 and out == b"" and err.startswith(b"sectorsmith-cli: "),
          "quiet error: %d %r %r" % (status, out, err))
    # A listing is the command's result, not a message: -q keeps it.
    status, out, _ = run("list", "-q", "q.ppj")
    check(status == 0 and out.startswith(b"Description: "), "quiet list: %r" % out)


def dashes():
    """"--" ends the options: a name that begins with '-' is a name after it."""
    a = content(17, 100)
    write("-o", a)
    write("-odd.ppj", project_bytes(b"dash", [(b"-o", 1, 4)]))
    status, out, err = run("list", "--json", "--", "-odd.ppj")
    check(status == 0 and document(out)["entries"][0]["path"] == "-o", "%d %r" % (status, err))
    status, out, err = run("insert", "--iso", "4", "-o", "d.ppf", "--", "-o")
    check(status == 0 and read("d.ppf") == header(b"") + expect.records(a, 1, 4),
          "insert -- -o: %d %r" % (status, err))
    # Without it, the same word is an option.
    status, _, err = run("list", "-odd.ppj")
    check(status == 2, "list -odd.ppj: %d %r" % (status, err))


def die_with_test():
    """Run in the child: killed with the test, so that a child the test has stopped is not
    left behind when the test itself is ended."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


# A 64 MiB build takes some tens of milliseconds; stopped and let run by turns like this
# it takes seconds.
PAUSE, RUN = 0.1, 0.001


def rest_of_terminal(leader):
    """What the terminal still holds once the program has ended."""
    rest = b""
    try:
        while select.select([leader], [], [], 0.1)[0]:
            chunk = os.read(leader, 4096)
            if not chunk:
                break
            rest += chunk
    except OSError:  # the terminal closed with the program
        pass
    return rest


def run_on_terminal(args, pause):
    """Runs the program with stderr on a new terminal, its stdout to a pipe; when pause,
    it is stopped for 100 ms of every 101 ms, so that its build runs for seconds. Gives the
    exit status, stdout and what the terminal received."""
    leader, follower = pty.openpty()
    child = subprocess.Popen([program, *args], cwd=scratch, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=follower, preexec_fn=die_with_test)
    os.close(follower)
    screen = b""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        if pause:
            child.send_signal(signal.SIGSTOP)
            time.sleep(PAUSE)
            child.send_signal(signal.SIGCONT)
        time.sleep(RUN)
        while select.select([leader], [], [], 0)[0]:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal closed with the program
                chunk = b""
            if not chunk:
                break
            screen += chunk
        if child.poll() is not None:
            break
    else:
        child.kill()
    out = child.stdout.read()
    child.wait()
    screen += rest_of_terminal(leader)
    os.close(leader)
    return child.returncode, out, screen


def progress():
    """A build that runs for more than a second shows bytes done and the total on the
    terminal, then rubs the line out; a short one, a quiet one and one whose stderr is
    not a terminal show nothing."""
    big = bytes(range(256)) * (64 * 4096)  # 64 MiB
    write("big.bin", big)
    status, out, screen = run_on_terminal(["insert", "big.bin", "--iso", "0", "-o", "big.ppf"],
                                          True)
    check(status == 0 and out.endswith(b"big.ppf created!\n"), "slow build: %d %r" % (status, out))
    shown = re.findall(rb"\rsectorsmith-cli: ([0-9.]+) MiB of 64\.0 MiB done \(([0-9]+)%\)", screen)
    check(len(shown) >= 2, "progress lines: %r" % screen[:300])
    done = [float(mib) for mib, _ in shown]
    # The clock may draw the line before the first chunk is done: 0.0 MiB is a true
    # report then.
    check(done == sorted(done) and 0 < done[-1] <= 64.0, "progress %r" % done)
    check(screen.endswith(b"\r"), "the line is not rubbed out: %r" % screen[-80:])
    last = screen.rstrip(b"\r").rsplit(b"\r", 1)[-1]
    check(last.strip(b" ") == b"", "the terminal's last line is %r" % last)

    status, out, screen = run_on_terminal(["insert", "big.bin", "--iso", "0", "-q", "-o",
                                           "quiet.ppf"], True)
    check(status == 0 and out == b"" and screen == b"", "quiet slow build: %r" % screen[:200])
    status, out, screen = run_on_terminal(["insert", "big.bin", "--iso", "0", "-o", "fast.ppf"],
                                          False)
    check(status == 0 and b"MiB" not in screen, "fast build: %r" % screen[:200])
    # stderr to a file: nothing but messages, however long the build.
    with tempfile.TemporaryFile() as err_file:
        child = subprocess.Popen([program, "insert", "big.bin", "--iso", "0", "-o", "file.ppf"],
                                 cwd=scratch, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=err_file, preexec_fn=die_with_test)
        while child.poll() is None:
            child.send_signal(signal.SIGSTOP)
            time.sleep(PAUSE)
            child.send_signal(signal.SIGCONT)
            time.sleep(RUN)
        err_file.seek(0)
        err = err_file.read()
    check(child.returncode == 0 and err == b"", "build with stderr in a file: %r" % err[:200])


def progress_waiting():
    """A build held up in one long call (here a write to a pipe nobody reads yet, as a
    sync of a large patch holds it) still shows its line after a second, and the reader
    then gets the whole patch."""
    data = content(19, 8 * 1024 * 1024)
    write("eight.bin", data)
    fifo = os.path.join(scratch, "held.ppf")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    leader, follower = pty.openpty()
    child = subprocess.Popen([program, "insert", "eight.bin", "--iso", "0", "-o", "held.ppf"],
                             cwd=scratch, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=follower, preexec_fn=die_with_test)
    os.close(follower)
    try:
        # Nothing is read from the pipe until the line is there, so the build cannot end
        # before it.
        screen = b""
        deadline = time.monotonic() + 30
        while b"MiB of 8.0 MiB done" not in screen and time.monotonic() < deadline:
            if select.select([leader], [], [], 0.1)[0]:
                screen += os.read(leader, 4096)
        check(re.search(rb"^\rsectorsmith-cli: [0-9.]+ MiB of 8\.0 MiB done \([0-9]+%\)", screen),
              "no progress while the build waits: %r" % screen[:200])
        check(child.poll() is None, "the build ended before its patch was read")
        os.set_blocking(reader, True)
        patch = b""
        while True:
            chunk = os.read(reader, 1 << 16)
            if not chunk:
                break
            patch += chunk
        out = child.communicate(timeout=60)[0]
        screen += rest_of_terminal(leader)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        os.close(reader)
        os.close(leader)
    check(child.returncode == 0 and out.endswith(b"held.ppf created!\n"),
          "held build: %d %r" % (child.returncode, out))
    check(patch == header(b"") + expect.records(data, 1, 0), "the patch read from the pipe")
    last = screen.rstrip(b"\r").rsplit(b"\r", 1)[-1]
    check(screen.endswith(b"\r") and last.strip(b" ") == b"",
          "the line is not rubbed out: %r" % screen[-80:])


def standard_streams():
    """-o - into a real pipe, read by show - on its other end; a large patch through a
    pipe whole, as a file would hold it; and no patch onto a terminal."""
    write("a.bin", content(23, 3000))
    write("big.bin", content(29, 6 * 1024 * 1024))
    for name in ("a.bin", "big.bin"):
        status, _, err = run("insert", name, "--bin", "7", "-o", "ref.ppf")
        check(status == 0, "reference patch of %s: %r" % (name, err))
        maker = subprocess.Popen([program, "insert", name, "--bin", "7", "-o", "-"], cwd=scratch,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, preexec_fn=die_with_test)
        reader = subprocess.Popen([program, "show", "-"], cwd=scratch, stdin=maker.stdout,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  preexec_fn=die_with_test)
        maker.stdout.close()
        shown, shown_err = reader.communicate(timeout=120)
        made_err = maker.stderr.read()
        maker.wait(timeout=120)
        check(maker.returncode == 0 and made_err == b"", "-o -: %d %r" % (maker.returncode,
                                                                           made_err))
        expected = run("show", "ref.ppf")
        check((reader.returncode, shown, shown_err) == expected,
              "show - of %s: %r, show ref.ppf: %r" % (name, (reader.returncode, shown, shown_err),
                                                     expected))
        catted = subprocess.run([program, "insert", name, "--bin", "7", "-o", "-"], cwd=scratch,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        check(catted.returncode == 0 and catted.stdout == read("ref.ppf"),
              "the patch of %s through a pipe differs from the file" % name)

    leader, follower = pty.openpty()
    done = subprocess.run([program, "insert", "a.bin", "--bin", "7", "-o", "-"], cwd=scratch,
                          stdin=subprocess.DEVNULL, stdout=follower, stderr=subprocess.PIPE,
                          timeout=60)
    os.close(follower)
    screen = rest_of_terminal(leader)
    os.close(leader)
    check(done.returncode == 1 and screen == b""
          and done.stderr == b"sectorsmith-cli: standard output is a terminal, where a patch is "
          b"not written: send it into a pipe or a file, or name a file with -o\n",
          "onto a terminal: %d %r %r" % (done.returncode, screen, done.stderr))


CASES = {"json_list": json_list, "json_show": json_show, "json_show_image": json_show_image,
         "json_files": json_files, "strict": strict, "quiet": quiet, "dashes": dashes,
         "progress": progress, "progress_waiting": progress_waiting,
         "standard_streams": standard_streams}


def main():
    global program, scratch
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="sectorsmith-pipeline-")
    try:
        CASES[sys.argv[2]]()
    except (Failure, subprocess.TimeoutExpired, ValueError) as failure:
        print("FAILED (%s): %s" % (sys.argv[2], failure))
        print("scratch folder kept:", scratch)
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    print("passed:", sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
