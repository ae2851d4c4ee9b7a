# End-to-end cases of sectorsmith-cli.exe under Wine: each case runs the Windows program
# and the Linux one on the same files, and both must give the same exit status, the same
# messages (paths aside) and the same files; patches are also checked against the bytes
# worked out here. Started by tests/wine/run, which provides the prefix.
import argparse
import functools
import os
import random
import re
import shutil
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


def run(program, folder, args, windows):
    command = (["wine", program] if windows else [program]) + args
    # Files, not pipes: Wine's own background processes, started by the first run, would
    # hold a pipe open long after the program has ended.
    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=out_file,
                              stderr=err_file, timeout=120)
        out_file.seek(0)
        err_file.seek(0)
        out = out_file.read().decode("latin-1")
        err = err_file.read().decode("latin-1")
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
    return done.returncode, out, err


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
    # --image needs no ISO 9660 reader: the Windows program makes such patches too.
    ("insert_against_image", {"a.bin": A, "game.iso": ISO_LIKE},
     ["insert", "a.bin", "--iso", "20", "--image", "game.iso", "-o", "g.ppf"], 0,
     ("g.ppf", AGAINST_ISO_LIKE), []),
    ("show_json_image", {"g.ppf": AGAINST_ISO_LIKE, "game.iso": ISO_LIKE},
     ["show", "--json", "g.ppf", "--image", "game.iso"], 0, None, []),
    ("list", {"t.ppj": PROJECT}, ["list", "t.ppj"], 0, None, []),
    ("list_missing", {}, ["list", "none.ppj"], 1, None, []),
    ("show", {"p.ppf": GOOD_PATCH}, ["show", "p.ppf"], 0, None, []),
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
    if status != 0:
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


def run_iso_reader_unavailable():
    """The Windows build has no ISO 9660 reader: what needs one says so and writes
    nothing, whatever the image."""
    folder = os.path.join(settings.root, "windows", "iso_reader_unavailable")
    lay_out(folder, {"game.iso": ISO_LIKE, "a.bin": A})
    for args in (["files", "game.iso"], ["files", "--json", "game.iso"],
                 ["insert", "a.bin", "--as", "/A.BIN", "--image", "game.iso", "-o", "p.ppf"]):
        status, out, err = run(settings.exe, folder, args, True)
        check(status == 1, "%s: exit status %d, expected 1; stderr %r" % (args, status, err))
        check(out == "", "%s: stdout %r" % (args, out))
        check(err == "sectorsmith-cli: this build of sectorsmith-cli cannot read ISO 9660 "
              "filesystems\n", "%s: stderr %r" % (args, err))
    check(sorted(files_in(folder)) == ["a.bin", "game.iso"], "files written: %r"
          % sorted(files_in(folder)))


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


def run_in_code_page(folder, args, locale):
    """The Windows program alone, its bytes out as they are: the code page is the test's."""
    env = dict(os.environ)
    if locale:
        env.update(LANG=locale, LC_ALL=locale, LOCPATH=settings.locale_path)
    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        done = subprocess.run(["wine", settings.exe] + args, cwd=folder, env=env,
                              stdin=subprocess.DEVNULL, stdout=out_file, stderr=err_file,
                              timeout=120)
        out_file.seek(0)
        err_file.seek(0)
        return done.returncode, out_file.read(), err_file.read()


def names_outside_ascii(case, insert, patch, project, description, encoding, locale=None):
    """Every path the command line hands the system, in the ANSI code page: the insert,
    the patch (replacing an earlier one), the project, its entries and the folder the
    build moves into; and a patch that is its own insert, refused under such a name too."""
    folder = os.path.join(settings.root, "windows", case)
    sub = insert.split(".")[0]
    data = content(case, 3000)
    entries = [(insert, expect.ISO_SECTOR, 1)]
    lay_out(folder, {insert: data, patch: b"PPF20, an earlier patch",
                     os.path.join(sub, project): expect.project(description, entries, encoding),
                     os.path.join(sub, insert): data})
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

    files = files_in(folder)
    check(files.get(patch) == wanted, "%s is not the expected patch" % patch)
    check(files.get(os.path.join(sub, patch)) == wanted, "the built %s is not the patch" % patch)
    check(files.get(insert) == data, "the insert was changed")
    check(sorted(files) == sorted([insert, patch, os.path.join(sub, project),
                                   os.path.join(sub, insert), os.path.join(sub, patch)]),
          "files left: %r" % sorted(files))


def run_western_names():
    """Names of code page 1252: accented letters and the euro sign (0x80)."""
    names_outside_ascii("western_names", "café€.bin", "€.ppf", "projet-é.ppj", "Café €",
                        "cp1252")


def run_cyrillic_names():
    """Names of code page 1251, the ANSI code page of a Russian system."""
    names_outside_ascii("cyrillic_names", "файл.bin", "патч.ppf", "проект.ppj", "Перевод",
                        "cp1251", "ru_RU.UTF-8")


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
    # Statically linked, and the console answers the window calls: only these two DLLs.
    imports = imports_of(settings.exe)
    if imports != ["kernel32.dll", "msvcrt.dll"]:
        print("wine: cli imports %s, expected only kernel32.dll and msvcrt.dll" % imports)
        failed.append("imports")
    for fault in check_resources(settings.window):
        print("wine: " + fault)
        failed.append("resources")
    runs = [(case[0], functools.partial(run_case, *case)) for case in CASES]
    runs.append(("iso_reader_unavailable", run_iso_reader_unavailable))
    runs.append(("standard_streams", run_standard_streams))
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
