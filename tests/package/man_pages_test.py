#!/usr/bin/env python3
"""The manual pages: both render with man -l without a warning, and sectorsmith-cli(1)
names every command and option the program's --help lists, every field of its --json
documents, and shows each command in its examples.

    man_pages_test.py SECTORSMITH_CLI MAN_DIR [--with-files]

MAN_DIR holds sectorsmith.1 and sectorsmith-cli.1 as the build fills them in;
--with-files when the program reads ISO 9660 filesystems (files --json is asked then).
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def render(page):
    """The page as man shows it at 80 columns, failing on any warning groff gives."""
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    # No hyphenation, so that every word reads whole.
    done = subprocess.run(["man", "--warnings", "--nh", "--nj", "-E", "UTF-8", "-l", page],
                          env=env, capture_output=True, timeout=60)
    check(done.returncode == 0 and done.stderr == b"",
          "man -l %s: status %d, warnings %r" % (page, done.returncode, done.stderr))
    # Plain text: no overstriking, and groff's hyphens and quotes as ASCII.
    text = re.sub(r".\x08", "", done.stdout.decode("utf-8"))
    for fancy, plain in (("\u2010", "-"), ("\u2212", "-"), ("\u2018", "'"), ("\u2019", "'"),
                         ("\u201c", '"'), ("\u201d", '"')):
        text = text.replace(fancy, plain)
    return text


def section(text, name):
    found = re.search(r"(?m)^%s\n(.*?)(?=^[A-Z][A-Z0-9 .]+\n|\Z)" % re.escape(name), text, re.S)
    check(found is not None, "no section %s" % name)
    return found.group(1)


def keys_of(value, into):
    if isinstance(value, dict):
        for key, item in value.items():
            into.add(key)
            keys_of(item, into)
    elif isinstance(value, list):
        for item in value:
            keys_of(item, into)
    return into


def documents(program, with_files):
    """Every --json document the program makes, from files made here."""
    scratch = tempfile.mkdtemp(prefix="sectorsmith-man-")
    try:
        def run(*args):
            done = subprocess.run([program, *args], cwd=scratch, capture_output=True, timeout=60)
            check(done.returncode in (0, 1) and done.stdout, "%s: %r" % (args, done.stderr))
            return json.loads(done.stdout)

        with open(os.path.join(scratch, "a.bin"), "wb") as stream:
            stream.write(bytes(range(256)) * 3)
        with open(os.path.join(scratch, "file_id.diz"), "wb") as stream:
            stream.write(b"text")
        with open(os.path.join(scratch, "p.ppj"), "wb") as stream:
            stream.write(b"ppj10" + b"d".ljust(50, b"\0") + struct.pack("<i", 1)
                         + bytes([5]) + b"a.bin" + struct.pack("<Bi", 1, 20))
        with open(os.path.join(scratch, "image.iso"), "wb") as stream:
            stream.write(bytes(2048 * 40))
        done = subprocess.run([program, "build", "p.ppj", "--diz", "-o", "p.ppf"], cwd=scratch,
                              capture_output=True, timeout=60)
        check(done.returncode == 0, "build: %r" % done.stderr)
        with open(os.path.join(scratch, "r.toml"), "w") as stream:
            stream.write('description = "d"\nimage = "image.iso"\n'
                         '[[insert]]\nfile = "a.bin"\niso = 20\n')
        made = [run("list", "--json", "p.ppj"), run("list", "--json", "r.toml"),
                run("show", "--json", "p.ppf"),
                run("show", "--json", "p.ppf", "--image", "image.iso"),
                run("show", "--json", "--records", "p.ppf")]
        if with_files:
            iso = os.path.join(scratch, "disc.iso")
            subprocess.run(["genisoimage", "-quiet", "-o", iso, os.path.join(scratch, "a.bin")],
                           check=True, capture_output=True, timeout=60)
            made.append(run("files", "--json", "disc.iso"))
            made.append(run("show", "--json", "--records", "p.ppf", "--image", "disc.iso"))
        return made
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] != "--with-files"):
        print(__doc__)
        return 2
    program, folder = os.path.abspath(sys.argv[1]), sys.argv[2]
    with_files = len(sys.argv) == 4
    try:
        window = render(os.path.join(folder, "sectorsmith.1"))
        cli = render(os.path.join(folder, "sectorsmith-cli.1"))
        check("sectorsmith [PROJECT]" in window and "sectorsmith-cli(1)" in window,
              "sectorsmith(1): %r" % window[:400])

        help_text = subprocess.run([program, "--help"], capture_output=True,
                                   timeout=60).stdout.decode("latin-1")
        options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z0-9-]*|--)(?![\w-])", help_text))
        options.discard("-ppf3")
        check({"--json", "--strict", "-q", "--image", "--as", "--ppf3", "--undo"} <= options,
              "the help's options: %s" % sorted(options))
        described = section(cli, "OPTIONS")
        missing = [o for o in sorted(options) if not re.search(
            r"(?m)^\s{7}%s(?![\w-])|^\s{7}--?[a-z-]+, %s(?![\w-])" % (re.escape(o), re.escape(o)),
            described)]
        check(not missing, "options not described in OPTIONS: %s" % missing)
        commands = re.findall(r"(?m)^(?:usage:| {6}) sectorsmith-cli (\w+)", help_text)
        check(sorted(set(commands)) == ["apply", "build", "files", "insert", "list", "recipe",
                                        "show", "undo"],
              "the help's commands: %s" % commands)
        listed = section(cli, "COMMANDS")
        examples = section(cli, "EXAMPLES")
        for command in set(commands):
            check(re.search(r"(?m)^       %s [A-Z]+( [A-Z]+)?$" % command, listed),
                  "command %s not described" % command)
            check(re.search(r"sectorsmith-cli %s " % command, examples),
                  "command %s has no example" % command)
        check("recipe translation.ppj" in examples and "build release/trans.toml" in examples,
              "the recipe examples: %r" % examples)
        check("--image game.bin" in examples and "show trans.ppf --image" in examples
              and "--as /" in examples and "--ppf3 --undo" in examples, "examples: %r" % examples)

        fields = section(cli, "JSON OUTPUT")
        keys = set()
        for made in documents(program, with_files):
            keys_of(made, keys)
        absent = sorted(key for key in keys if not re.search(r"(?<![\w])%s(?![\w])" % key, fields))
        check(not absent, "JSON fields not documented: %s" % absent)
        check("\\udcXX" in fields and "surrogateescape" in fields, "the string rule: %r" % fields)
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    print("passed: %d options, %d JSON fields" % (len(options), len(keys)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
