#!/usr/bin/env python3
"""The packages CPack makes, opened and tried as a user would.

    check_packages.py linux BUILD_DIR VERSION
        makes the Debian package and the tarball from BUILD_DIR; checks what each holds,
        runs lintian on the Debian package (no error, no warning), installs it with dpkg
        into a throwaway root and the tarball into another, and runs the installed
        command line, manual pages, desktop file and file type there.
    check_packages.py zip BUILD_DIR VERSION
        makes the zip of the Windows build in BUILD_DIR and checks that it holds both
        programs, the very ones built (and tested under Wine), with the licence, the
        README for Windows and the manual pages as text, in CR LF. The installer, the
        other Windows package, is tried under Wine (tests/wine/installer_case.py).
"""
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def run(*command, **options):
    done = subprocess.run(list(command), capture_output=True, timeout=300, **options)
    check(done.returncode == 0, "%s: status %d\n%s%s" % (" ".join(command), done.returncode,
                                                          done.stdout.decode(errors="replace"),
                                                          done.stderr.decode(errors="replace")))
    return done.stdout.decode("utf-8", "replace")


def make_packages(build_dir, generator, into):
    run("cpack", "-G", generator, "-B", into, cwd=build_dir)
    made = [name for name in os.listdir(into) if os.path.isfile(os.path.join(into, name))]
    check(len(made) == 1, "cpack -G %s made %s" % (generator, made))
    return os.path.join(into, made[0])


ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
# What a Linux install holds, below its prefix.
LINUX_FILES = sorted(
    ["bin/sectorsmith", "bin/sectorsmith-cli", "share/man/man1/sectorsmith.1.gz",
     "share/man/man1/sectorsmith-cli.1.gz", "share/applications/sectorsmith.desktop",
     "share/mime/packages/sectorsmith.xml", "share/doc/sectorsmith/LICENSE",
     "share/doc/sectorsmith/README.md", "share/icons/hicolor/scalable/apps/sectorsmith.svg"]
    + ["share/icons/hicolor/%dx%d/apps/sectorsmith.png" % (n, n) for n in ICON_SIZES])
# The Debian package's own files beside them; the tarball has none of them.
DEBIAN_FILES = sorted(LINUX_FILES + ["share/doc/sectorsmith/copyright",
                                     "share/doc/sectorsmith/changelog.Debian.gz",
                                     "share/lintian/overrides/sectorsmith"])
# The Debian revision of the package made of VERSION.
DEBIAN_REVISION = "1"


def png_size(path):
    with open(path, "rb") as stream:
        head = stream.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", "%s is no PNG" % path)
    return struct.unpack(">II", head[16:24])


def try_installed(prefix, version, source_dir):
    """The installed tree under prefix, as a user meets it."""
    cli = os.path.join(prefix, "bin", "sectorsmith-cli")
    check(run(cli, "--version").strip() == "sectorsmith-cli " + version, "--version")
    # A patch made by the installed program, checked byte for byte.
    work = tempfile.mkdtemp(prefix="sectorsmith-installed-")
    try:
        data = bytes(range(256)) + b"tail"
        with open(os.path.join(work, "a.bin"), "wb") as stream:
            stream.write(data)
        out = run(cli, "insert", "a.bin", "--bin", "2", "--description", "pkg", "-o", "p",
                  cwd=work)
        check(out == "File %s created!\n" % os.path.join(work, "p.ppf"), "insert: %r" % out)
        with open(os.path.join(work, "p.ppf"), "rb") as stream:
            patch = stream.read()
        start = 2 * 2352 + 24
        expected = (b"PPF20\x01" + b"pkg".ljust(50, b"\0") + bytes(1028)
                    + struct.pack("<iB", start, 255) + data[:255]
                    + struct.pack("<iB", start + 255, 5) + data[255:])
        check(patch == expected, "the installed program's patch differs")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    # The manual pages, compressed as installed, with no warning from man.
    for page in ("sectorsmith.1.gz", "sectorsmith-cli.1.gz"):
        path = os.path.join(prefix, "share", "man", "man1", page)
        with gzip.open(path) as stream:
            check(b"@VERSION@" not in stream.read(), "%s: version not filled in" % page)
        done = subprocess.run(["man", "--warnings", "-l", path], capture_output=True,
                              env=dict(os.environ, MANWIDTH="80"), timeout=60)
        check(done.returncode == 0 and done.stderr == b"" and b"sectorsmith" in done.stdout,
              "man -l %s: %r" % (page, done.stderr))

    desktop = os.path.join(prefix, "share", "applications", "sectorsmith.desktop")
    run("desktop-file-validate", desktop)
    with open(desktop) as stream:
        entry = dict(line.rstrip("\n").split("=", 1) for line in stream if "=" in line)
    check(entry["Exec"] == "sectorsmith %f" and entry["Icon"] == "sectorsmith"
          and entry["MimeType"] == "application/x-sectorsmith-project;", "desktop file %r" % entry)
    for size in ICON_SIZES:
        icon = os.path.join(prefix, "share/icons/hicolor/%dx%d/apps/sectorsmith.png" % (size, size))
        check(png_size(icon) == (size, size), "%s is %r" % (icon, png_size(icon)))

    # The file type, compiled as the desktop compiles it: *.ppj and the "ppj10" magic.
    mime = os.path.join(prefix, "share", "mime")
    run("update-mime-database", mime)
    with open(os.path.join(mime, "globs2")) as stream:
        globs = stream.read()
    check(re.search(r"(?m)^\d+:application/x-sectorsmith-project:\*\.ppj$", globs),
          "globs2: %r" % globs)
    with open(os.path.join(mime, "magic"), "rb") as stream:
        magic = stream.read()
    check(b"[50:application/x-sectorsmith-project]\n>0=\x00\x05ppj10" in magic, "magic %r" % magic)
    with open(os.path.join(mime, "icons")) as stream:
        check("application/x-sectorsmith-project:sectorsmith\n" in stream.read(), "mime icon")

    with open(os.path.join(prefix, "share", "doc", "sectorsmith", "LICENSE"), "rb") as installed, \
            open(os.path.join(source_dir, "LICENSE"), "rb") as kept:
        check(installed.read() == kept.read(), "the installed LICENSE differs")


def run_lintian(deb):
    """Debian's own check of the package, every error and warning a failure."""
    check(shutil.which("lintian") is not None, "lintian is not installed (tools/install-deps)")
    done = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0",
                           deb], capture_output=True, timeout=300)
    report = done.stdout.decode(errors="replace")
    faults = [line for line in report.splitlines() if re.match(r"[EW]: ", line)]
    check(done.returncode == 0 and not faults, "lintian: status %d\n%s%s"
          % (done.returncode, report, done.stderr.decode(errors="replace")))


def check_linux(build_dir, version, source_dir):
    scratch = tempfile.mkdtemp(prefix="sectorsmith-packages-")
    debian_version = version + "-" + DEBIAN_REVISION
    try:
        deb = make_packages(build_dir, "DEB", os.path.join(scratch, "deb"))
        check(re.fullmatch(r"sectorsmith_%s_[a-z0-9]+\.deb" % re.escape(debian_version),
                           os.path.basename(deb)), "package name %s" % deb)
        listing = run("dpkg-deb", "-c", deb)
        files = sorted(line.split()[-1][len("./usr/"):] for line in listing.splitlines()
                       if not line.startswith("d"))
        check(files == DEBIAN_FILES, "dpkg-deb -c lists %s, expected %s" % (files, DEBIAN_FILES))
        for line in listing.splitlines():
            if line.split()[-1] in ("./usr/bin/sectorsmith", "./usr/bin/sectorsmith-cli"):
                check(line.startswith("-rwxr-xr-x root/root"), "program mode: %s" % line)
        fields = dict(re.findall(r"(?m)^ ([A-Za-z-]+): (.*)$", run("dpkg-deb", "-I", deb)))
        check(fields["Package"] == "sectorsmith" and fields["Version"] == debian_version,
              "control %r" % fields)
        depends = [alternative.split()[0] for alternative in fields["Depends"].split(", ")]
        check("libgtk-3-0" in depends and any(d.startswith("libiso9660") for d in depends),
              "Depends: %s" % fields["Depends"])
        for package in depends:
            status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                                    capture_output=True).stdout
            check(status == b"install ok installed", "dependency %s is not on this machine"
                  % package)
        run_lintian(deb)

        # dpkg itself, into a root of its own; the libraries come from this machine.
        root = os.path.join(scratch, "root")
        admin = os.path.join(root, "var", "lib", "dpkg")
        os.makedirs(os.path.join(admin, "updates"))
        os.makedirs(os.path.join(admin, "info"))
        open(os.path.join(admin, "status"), "w").close()
        run("dpkg", "--root=" + root, "--admindir=" + admin, "--force-not-root",
            "--force-depends", "--force-script-chrootless", "--log=/dev/null", "-i", deb)
        installed = run("dpkg-query", "--admindir=" + admin, "-W", "-f=${Status} ${Version}",
                        "sectorsmith")
        check(installed == "install ok installed " + debian_version, "dpkg says %r" % installed)
        try_installed(os.path.join(root, "usr"), version, source_dir)

        tgz = make_packages(build_dir, "TGZ", os.path.join(scratch, "tgz"))
        top = "sectorsmith-%s-Linux" % version
        check(os.path.basename(tgz) == top + ".tar.gz", "tarball name %s" % tgz)
        with tarfile.open(tgz) as archive:
            members = sorted(m.name[len(top) + 1:] for m in archive.getmembers() if m.isfile())
            check(members == LINUX_FILES, "the tarball holds %s" % members)
            unpacked = os.path.join(scratch, "unpacked")
            if hasattr(tarfile, "data_filter"):
                archive.extractall(unpacked, filter="tar")
            else:
                archive.extractall(unpacked)
        try_installed(os.path.join(unpacked, top), version, source_dir)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


WINDOWS_FILES = sorted(["bin/sectorsmith.exe", "bin/sectorsmith-cli.exe", "LICENSE.txt",
                        "README.txt", "doc/sectorsmith.txt", "doc/sectorsmith-cli.txt"])


def crlf_text(data):
    """Whether every line of data ends with CR LF, as Windows editors want them."""
    return data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b"")


def check_zip(build_dir, version, source_dir):
    scratch = tempfile.mkdtemp(prefix="sectorsmith-zip-")
    try:
        made = make_packages(build_dir, "ZIP", scratch)
        top = "sectorsmith-%s-win64" % version
        check(os.path.basename(made) == top + ".zip", "zip name %s" % made)
        with zipfile.ZipFile(made) as archive:
            names = sorted(n[len(top) + 1:] for n in archive.namelist() if not n.endswith("/"))
            check(all(n.startswith(top + "/") for n in archive.namelist()),
                  "the zip has names outside %s/" % top)
            check(names == WINDOWS_FILES, "the zip holds %s, expected %s" % (names, WINDOWS_FILES))
            for name, built in (("bin/sectorsmith.exe", "src/ui/sectorsmith.exe"),
                                ("bin/sectorsmith-cli.exe", "src/ui/console/sectorsmith-cli.exe")):
                packed = archive.read(top + "/" + name)
                with open(os.path.join(build_dir, built), "rb") as stream:
                    check(packed == stream.read(), "%s is not the program built" % name)
                check(packed[:2] == b"MZ", "%s is no Windows program" % name)
            with open(os.path.join(source_dir, "LICENSE"), "rb") as stream:
                check(archive.read(top + "/LICENSE.txt") == stream.read(), "LICENSE.txt")
            readme = archive.read(top + "/README.txt")
            with open(os.path.join(source_dir, "res", "windows", "README.txt"), "rb") as stream:
                check(readme == stream.read().replace(b"\n", b"\r\n"), "README.txt")
            for name in ("README.txt", "doc/sectorsmith.txt", "doc/sectorsmith-cli.txt"):
                text = archive.read(top + "/" + name)
                check(crlf_text(text), "%s has lines without CR LF" % name)
                check(b"\x08" not in text and b"\x1b" not in text, "%s is not plain text" % name)
            for page, words in (("sectorsmith", b"Load Project"),
                                ("sectorsmith-cli", b"--as PATH")):
                text = archive.read(top + "/doc/%s.txt" % page)
                check(words in text and version.encode() in text,
                      "doc/%s.txt lacks %r or the version" % (page, words))
            # Windows users get no Debian set-up.
            check(b"apt-get" not in readme and b"tools/" not in readme, "README.txt: set-up steps")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("linux", "zip"):
        print(__doc__)
        return 2
    source_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    build_dir, version = os.path.abspath(sys.argv[2]), sys.argv[3]
    try:
        (check_linux if sys.argv[1] == "linux" else check_zip)(build_dir, version, source_dir)
    except Failure as failure:
        print("FAILED (%s): %s" % (sys.argv[1], failure))
        return 1
    print("passed:", sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
