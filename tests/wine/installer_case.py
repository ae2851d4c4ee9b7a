# The Windows installer under Wine: installed silently, its two programs run where it put
# them (the window opened through the .ppj file type it registers), then uninstalled,
# after which nothing of it may be left in the prefix's files or registry. Started by
# tests/wine/run, which provides the prefix and the display.
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

import expected_bytes as expect

settings = argparse.Namespace()

INSTALL_FOLDER = "C:\\Program Files\\sectorsmith"
# What the installer puts in its folder, below it.
INSTALLED = sorted(["bin/sectorsmith.exe", "bin/sectorsmith-cli.exe", "LICENSE.txt",
                    "README.txt", "doc/sectorsmith.txt", "doc/sectorsmith-cli.txt",
                    "Uninstall.exe"])
MENU_LINK = "ProgramData/Microsoft/Windows/Start Menu/Programs/sectorsmith/sectorsmith.lnk"


class CaseFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise CaseFailed(what)


def drive_c(*names):
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *names)


def wine(*args, cwd=None):
    """Runs a Wine command with its output in files (Wine's background processes would
    hold a pipe open); returns its status and stdout."""
    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        done = subprocess.run(["wine", *args], cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=out_file, stderr=err_file, timeout=180)
        out_file.seek(0)
        return done.returncode, out_file.read()


def files_below(folder, skip=()):
    found = set()
    for base, folders, names in os.walk(folder):
        folders[:] = [name for name in folders
                      if os.path.relpath(os.path.join(base, name), folder) not in skip]
        for name in names:
            found.add(os.path.relpath(os.path.join(base, name), folder))
    return found


def user_temp_folders():
    """The users' temporary folders, where an uninstaller runs from a copy of itself."""
    users = drive_c("users")
    return {os.path.join("users", user, "AppData", "Local", "Temp")
            for user in os.listdir(users)} | {os.path.join("users", user, "Temp")
                                              for user in os.listdir(users)}


def registry_of_ours():
    """Every key and value of the machine's and the user's software registry that names
    sectorsmith or the .ppj type."""
    found = []
    for hive in ("HKLM\\Software", "HKCU\\Software"):
        with tempfile.TemporaryDirectory() as scratch:
            exported = os.path.join(scratch, "hive.reg")
            status, _ = wine("reg", "export", hive, exported, "/y")
            check(status == 0, "reg export %s: status %d" % (hive, status))
            with open(exported, "rb") as stream:
                text = stream.read().decode("utf-16")
        key = None
        for line in text.splitlines():
            if line.startswith("["):
                key = line
            lowered = line.lower()
            if "sectorsmith" in lowered or "\\.ppj]" in lowered:
                found.append("%s %s" % (key, line) if line != key else line)
    return found


def registry_value(key, name=None):
    args = ["reg", "query", key] + (["/v", name] if name else ["/ve"])
    status, out = wine(*args)
    if status != 0:
        return None
    for line in out.decode("latin-1").splitlines():
        fields = line.strip().split(None, 2)
        if len(fields) == 3 and fields[1] == "REG_SZ":
            return fields[2]
        if len(fields) == 2 and fields[1] == "REG_SZ":
            return ""
    return None


def install():
    status, _ = wine(settings.installer, "/S")
    check(status == 0, "the installer ended with status %d" % status)
    folder = drive_c("Program Files", "sectorsmith")
    installed = sorted(path.replace(os.sep, "/") for path in files_below(folder))
    check(installed == INSTALLED, "installed %s, expected %s" % (installed, INSTALLED))
    for name, built in (("sectorsmith.exe", settings.window), ("sectorsmith-cli.exe", settings.cli)):
        with open(os.path.join(folder, "bin", name), "rb") as one, open(built, "rb") as other:
            check(one.read() == other.read(), "the installed %s is not the one built" % name)
    with open(os.path.join(folder, "README.txt"), "rb") as stream:
        readme = stream.read()
    check(b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""),
          "README.txt does not end every line with CR LF")
    check(os.path.isfile(drive_c(*MENU_LINK.split("/"))), "no Start-menu entry " + MENU_LINK)
    program = INSTALL_FOLDER + "\\bin\\sectorsmith.exe"
    check(registry_value("HKCR\\.ppj") == "sectorsmith.project",
          ".ppj is %r" % registry_value("HKCR\\.ppj"))
    command = registry_value("HKCR\\sectorsmith.project\\shell\\open\\command")
    check(command == '"%s" "%%1"' % program, "the .ppj type opens %r" % command)


def run_installed_cli():
    """The command line as installed makes a patch, byte for byte."""
    folder = os.path.join(settings.root, "installed-cli")
    os.makedirs(folder, exist_ok=True)
    data = random.Random("installed").randbytes(3000)
    with open(os.path.join(folder, "a.bin"), "wb") as stream:
        stream.write(data)
    status, out = wine(INSTALL_FOLDER + "\\bin\\sectorsmith-cli.exe", "insert", "a.bin",
                       "--bin", "0x10", "--description", "Installed", "-o", "fix", cwd=folder)
    check(status == 0, "the installed command line ended with status %d: %r" % (status, out))
    with open(os.path.join(folder, "fix.ppf"), "rb") as stream:
        check(stream.read() == expect.patch("Installed", [(data, expect.BIN_SECTOR, 16)]),
              "the installed command line's patch differs")


def run_installed_window():
    """The window as installed, started by opening a .ppj file."""
    done = subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "scenarios.py"),
                           "--root", settings.root, "--driver", settings.driver,
                           "--program", INSTALL_FOLDER + "\\bin\\sectorsmith.exe",
                           "--only", "opened_by_file_type"],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    report = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
    check(done.returncode == 0, "the installed window: " + report.strip())
    check("opened_by_file_type" in report and "passed" in report,
          "the installed window's scenario did not run: %r" % report)


def left_behind(files_before, skip):
    """What of the installed program is still in the prefix: files that were not there
    before, and registry entries that name it."""
    left = sorted(files_below(drive_c(), skip | user_temp_folders()) - files_before)
    return left + registry_of_ours()


def uninstall(files_before, skip):
    # The uninstaller copies itself to the temporary folder and goes on from there after
    # the first process ends, so its end shows only as its work being done.
    status, _ = wine(INSTALL_FOLDER + "\\Uninstall.exe", "/S")
    check(status == 0, "the uninstaller ended with status %d" % status)
    deadline = time.monotonic() + 60
    while True:
        left = left_behind(files_before, skip)
        if not left:
            return
        check(time.monotonic() < deadline, "left behind 60 s after uninstalling: %s" % left)
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True, help="sectorsmith-VERSION-win64.exe")
    parser.add_argument("--window", required=True, help="the sectorsmith.exe built")
    parser.add_argument("--cli", required=True, help="the sectorsmith-cli.exe built")
    parser.add_argument("--root", required=True, help="the run folder, drive T: in Wine")
    parser.add_argument("--driver", required=True, help="the test driver, as a Unix path")
    parser.parse_args(namespace=settings)

    skip = user_temp_folders()
    files_before = files_below(drive_c(), skip)
    check(registry_of_ours() == [], "the fresh prefix already names sectorsmith")
    failed = False
    for name, step in (("install", install), ("installed_cli", run_installed_cli),
                       ("installed_window", run_installed_window),
                       ("uninstall", lambda: uninstall(files_before, skip))):
        began = time.monotonic()
        try:
            step()
            outcome = "passed"
        except (CaseFailed, subprocess.TimeoutExpired, OSError) as fault:
            outcome = "FAILED: %s" % fault
            failed = True
        print("wine: installer %-17s %5.1f s  %s" % (name, time.monotonic() - began, outcome),
              flush=True)
        if failed:
            break
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
