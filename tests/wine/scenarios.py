# End-to-end scenarios of sectorsmith.exe under Wine: each drives the real program
# through tests/wine/driver.exe and checks the messages shown and the bytes written.
# Started by tests/wine/run, which provides the prefix, the display and drive T:.
import argparse
import os
import random
import select
import subprocess
import sys
import time
import traceback

import expected_bytes as expect

REPLY_SECONDS = 60  # the driver bounds its own waits at 20 s
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
VK_RETURN, VK_ESCAPE = 0x0D, 0x1B

IDC_INSERT_FILE = 1000
IDC_DESCRIPTION = 1001
IDC_POSITION = 1005
IDC_POSITION_LABEL = 1009
IDC_CREATE = 1006
IDC_QUIT = 1007
IDC_ADD = 1012
IDC_LOAD_PROJECT = 1014
IDC_SAVE_PROJECT = 1015
MODE_BUTTONS = {expect.ISO_SECTOR: 1002, expect.BIN_SECTOR: 1003, expect.ABSOLUTE_OFFSET: 1004}
MODE_LABELS = {expect.ISO_SECTOR: "Enter Sector", expect.BIN_SECTOR: "Enter Sector",
               expect.ABSOLUTE_OFFSET: "Enter Offset"}

settings = argparse.Namespace()
driver = None


class ScenarioFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise ScenarioFailed(what)


def unix(path):
    """T:\\a\\b, drive T: being the run folder, as a path of this machine."""
    assert path.startswith("T:\\")
    return os.path.join(settings.root, *path[3:].split("\\"))


def fixture(path, data):
    os.makedirs(os.path.dirname(unix(path)), exist_ok=True)
    with open(unix(path), "wb") as out:
        out.write(data)
    return data


def content(seed, size):
    return random.Random(seed).randbytes(size)


def read(path):
    with open(unix(path), "rb") as stream:
        return stream.read()


def folder_files(path):
    return sorted(os.listdir(unix(path)))


# The driver: one command line out, one answer line back.

def start_driver(locale=None):
    """locale: the Unix locale Wine takes the ANSI code page from, for the driver and
    the program it starts; None keeps the test's own."""
    global driver
    env = dict(os.environ)
    if locale:
        env.update(LANG=locale, LC_ALL=locale, LOCPATH=settings.locale_path)
    log = open(os.path.join(settings.root, "driver.log"), "ab")
    driver = subprocess.Popen(["wine", settings.driver], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=log, env=env)
    log.close()


def stop_driver():
    global driver
    if driver is None:
        return
    try:
        driver.stdin.close()  # the driver ends the program it started
        driver.wait(timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        driver.kill()
        driver.wait(timeout=30)
    driver = None


def ask(*fields):
    line = "\t".join(str(field) for field in fields) + "\n"
    driver.stdin.write(line.encode("utf-8"))
    driver.stdin.flush()
    ready, _, _ = select.select([driver.stdout], [], [], REPLY_SECONDS)
    if not ready:
        raise ScenarioFailed("no answer from the driver to %r" % (fields,))
    answer = driver.stdout.readline().decode("utf-8")
    if not answer.endswith("\n"):
        raise ScenarioFailed("the driver ended at %r" % (fields,))
    answer = answer[:-1].split("\t")
    if answer[0] != "ok":
        raise ScenarioFailed("%s: %s" % (fields[0], " ".join(answer[1:])))
    return answer[1:]


def start_program(folder, *argument):
    ask("start", settings.program, folder, *argument)


def type_insert(path, mode, position, description=None):
    ask("set", IDC_INSERT_FILE, path)
    ask("click", MODE_BUTTONS[mode])
    ask("wait-text", IDC_POSITION_LABEL, MODE_LABELS[mode])
    ask("set", IDC_POSITION, position)
    if description is not None:
        ask("set", IDC_DESCRIPTION, description)


def add_insert(path, mode, position, lines_after):
    type_insert(path, mode, position)
    ask("click", IDC_ADD)
    ask("wait-count", lines_after)


def expect_box(caption, text, answer):
    shown = ask("box")
    check(shown == [caption, text],
          "message box %r, expected %r" % (shown, [caption, text]))
    ask("answer", answer)


def choose(path):
    ask("choose", path)


def expect_idle():
    ask("idle")


def list_lines():
    answer = ask("lines")
    return answer[1:1 + int(answer[0])]


def wait_for_file(path):
    deadline = time.monotonic() + 20
    while not os.path.exists(unix(path)):
        check(time.monotonic() < deadline, "%s was not written" % path)
        time.sleep(0.05)


def screenshot():
    x, y, width, height = (int(field) for field in ask("rect"))
    time.sleep(0.3)  # let the last repaint reach the X server
    os.makedirs(os.path.dirname(os.path.abspath(settings.screenshot)), exist_ok=True)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                    "+repage", settings.screenshot], check=True, timeout=60)


# The scenarios.

SINGLE_CASES = [
    # mode, position typed, value it means, insert size, description
    (expect.ISO_SECTOR, "16", 16, 5000, "ISO insert at sector 16"),
    (expect.BIN_SECTOR, "0x10", 16, 5000, "BIN insert across three sectors"),
    (expect.ABSOLUTE_OFFSET, "0X1A", 26, 600, "Offset insert"),
]


def scenario_single_file():
    """One insert in each mode; the patch name typed without an extension gets .ppf."""
    for mode, position, value, size, description in SINGLE_CASES:
        folder = "T:\\single-%d" % mode
        data = fixture(folder + "\\insert.bin", content(mode, size))
        start_program("T:\\")
        type_insert(folder + "\\insert.bin", mode, position, description)
        ask("click", IDC_CREATE)
        choose(folder + "\\patch")
        expect_box("OK", "File %s\\patch.ppf created!" % folder, IDOK)
        expect_idle()
        check(read(folder + "\\patch.ppf") == expect.patch(description, [(data, mode, value)]),
              "patch bytes in mode %d" % mode)
        check(folder_files(folder) == ["insert.bin", "patch.ppf"], "files left in " + folder)
        ask("click", IDC_QUIT)  # an empty list: no question
        check(ask("exit") == ["0"], "exit status")


LIST_ENTRIES = [
    # name, mode, position typed, value, line shown, size or None for missing
    ("first.bin", expect.ISO_SECTOR, "20", 20, "first.bin - Mode 1 - 0x14", 300),
    ("missing.bin", expect.BIN_SECTOR, "5", 5, "missing.bin - Mode 2 - 0x5", None),
    ("third.bin", expect.ABSOLUTE_OFFSET, "0x8000", 0x8000, "third.bin - Mode 3 - 0x8000", 1000),
]


def fill_list(folder, description):
    start_program("T:\\")
    ask("set", IDC_DESCRIPTION, description)
    inserts = []
    for count, (name, mode, position, value, _, size) in enumerate(LIST_ENTRIES, 1):
        if size is not None:
            inserts.append((fixture(folder + "\\" + name, content(name, size)), mode, value))
        add_insert(folder + "\\" + name, mode, position, count)
    check(list_lines() == [entry[4] for entry in LIST_ENTRIES], "list lines")
    return inserts


def scenario_list_missing_yes():
    """Three inserts, one missing: Yes skips it and the patch holds the other two."""
    folder = "T:\\list-yes"
    inserts = fill_list(folder, "Three inserts, one missing")
    if settings.screenshot:
        screenshot()
    ask("click", IDC_CREATE)
    choose(folder + "\\list.ppf")
    expect_box("sectorsmith",
               "File %s\\missing.bin not found! Continuing with next file?" % folder, IDYES)
    expect_box("OK", "File %s\\list.ppf created!" % folder, IDOK)
    expect_idle()
    check(read(folder + "\\list.ppf") == expect.patch("Three inserts, one missing", inserts),
          "patch bytes")
    ask("close")
    check(ask("exit") == ["0"], "exit status")


def scenario_list_missing_no():
    """The same list answered No: no patch, and the file already at the path is kept."""
    folder = "T:\\list-no"
    earlier = fixture(folder + "\\list.ppf", b"an earlier patch")
    fill_list(folder, "Three inserts, one missing")
    ask("click", IDC_CREATE)
    choose(folder + "\\list.ppf")
    expect_box("sectorsmith",
               "File %s\\missing.bin not found! Continuing with next file?" % folder, IDNO)
    expect_idle()  # no success message
    check(read(folder + "\\list.ppf") == earlier, "the earlier patch was changed")
    check(folder_files(folder) == ["first.bin", "list.ppf", "third.bin"],
          "files left in " + folder)
    ask("close")
    check(ask("exit") == ["0"], "exit status")


def scenario_project_round_trip():
    """Save Project and Quit, start again, Load Project, Create: the same bytes."""
    folder = "T:\\project"
    description = "Round trip"
    first = fixture(folder + "\\first.tim", content("first", 2100))
    second = fixture(folder + "\\second.str", content("second", 255 * 3))
    entries = [(folder + "\\first.tim", expect.BIN_SECTOR, 300),
               (folder + "\\second.str", expect.ISO_SECTOR, 0x1f4)]
    wanted_patch = expect.patch(description, [(first, expect.BIN_SECTOR, 300),
                                              (second, expect.ISO_SECTOR, 0x1f4)])
    wanted_project = expect.project(description, entries)

    start_program("T:\\")
    type_insert(entries[0][0], expect.BIN_SECTOR, "300", description)
    ask("click", IDC_ADD)
    ask("wait-count", 1)
    add_insert(entries[1][0], expect.ISO_SECTOR, "0x1F4", 2)
    ask("click", IDC_CREATE)
    choose(folder + "\\before.ppf")
    expect_box("OK", "File %s\\before.ppf created!" % folder, IDOK)
    check(read(folder + "\\before.ppf") == wanted_patch, "patch bytes before saving")

    ask("click", IDC_SAVE_PROJECT)
    choose(folder + "\\job")
    wait_for_file(folder + "\\job.ppj")
    expect_idle()  # a save that works says nothing
    check(read(folder + "\\job.ppj") == wanted_project, "project bytes")

    ask("click", IDC_QUIT)
    expect_box("sectorsmith", "Save project before exiting?", IDYES)
    choose(folder + "\\at-quit.ppj")
    check(ask("exit") == ["0"], "exit status")
    check(read(folder + "\\at-quit.ppj") == wanted_project, "project bytes saved at Quit")

    start_program("T:\\")
    check(list_lines() == [], "a new start shows an empty list")
    ask("click", IDC_LOAD_PROJECT)  # an empty list: no question
    choose(folder + "\\job.ppj")
    ask("wait-count", 2)
    check(list_lines() == ["first.tim - Mode 2 - 0x12c", "second.str - Mode 1 - 0x1f4"],
          "lines after loading")
    check(ask("text", IDC_DESCRIPTION) == [description], "description after loading")
    ask("click", IDC_CREATE)
    choose(folder + "\\after.ppf")
    expect_box("OK", "File %s\\after.ppf created!" % folder, IDOK)
    check(read(folder + "\\after.ppf") == wanted_patch, "patch bytes after loading")
    ask("click", IDC_QUIT)
    expect_box("sectorsmith", "Save project before exiting?", IDNO)
    check(ask("exit") == ["0"], "exit status")


def scenario_file_id_diz():
    """A bare insert name and file_id.diz are found in the folder of the patch, even
    though the program started elsewhere and the patch path was typed in full."""
    folder = "T:\\diz"
    data = fixture(folder + "\\title.tim", content("title", 3000))
    diz = fixture(folder + "\\file_id.diz", b"Title screen patch\r\nby the team\r\n\x00\x00\x00")
    start_program("T:\\")
    type_insert("title.tim", expect.ISO_SECTOR, "0x20", "With file_id.diz")
    ask("click", IDC_CREATE)
    choose(folder + "\\with-diz.ppf")
    expect_box("sectorsmith", "file_id.diz found in current_directory. Add to PPF file?", IDYES)
    expect_box("OK", "File %s\\with-diz.ppf created!" % folder, IDOK)
    expect_idle()
    check(read(folder + "\\with-diz.ppf") ==
          expect.patch("With file_id.diz", [(data, expect.ISO_SECTOR, 0x20)], diz),
          "patch bytes with the trailer")
    ask("close")
    check(ask("exit") == ["0"], "exit status")


def scenario_keys_and_list():
    """Esc, Enter, a refusal, and a double-click that loads an entry into the boxes."""
    folder = "T:\\keys"
    start_program("T:\\")
    ask("key", IDC_INSERT_FILE, VK_ESCAPE)
    expect_box("Warning", "Not implented!", IDOK)
    expect_idle()

    ask("click", IDC_CREATE)
    expect_box("sectorsmith", "Choose a file to insert!", IDOK)
    expect_idle()

    add_insert(folder + "\\intro.str", expect.BIN_SECTOR, "500", 1)
    type_insert(folder + "\\other.bin", expect.ABSOLUTE_OFFSET, "7")
    ask("dblclick", 0)
    ask("wait-text", IDC_POSITION, "0x1f4")
    check(ask("text", IDC_INSERT_FILE) == [folder + "\\intro.str"], "path loaded by the double-click")
    check(ask("checked", 1003) == ["1"] and ask("checked", 1004) == ["0"],
          "mode buttons after the double-click")
    check(ask("text", IDC_POSITION_LABEL) == ["Enter Offset"], "the label is left as it was")

    ask("key", IDC_POSITION, VK_RETURN)  # the default button: Create PPF
    choose("")  # cancelled
    expect_idle()
    check(not os.path.exists(unix(folder)), "a cancelled Create wrote something")


def scenario_project_at_start(by_file_type=False):
    """A project named on the command line, as a double-click on a .ppj file starts the
    program: the list and the description are there at once, and Create writes them.
    by_file_type: the project is opened as Explorer opens it, through its file type."""
    folder = "T:\\start"
    first = fixture(folder + "\\first.bin", content("start-first", 700))
    second = fixture(folder + "\\second.bin", content("start-second", 4100))
    entries = [(folder + "\\first.bin", expect.ISO_SECTOR, 9),
               (folder + "\\second.bin", expect.BIN_SECTOR, 0x20)]
    fixture(folder + "\\game.ppj", expect.project("Opened by name", entries))

    if by_file_type:
        ask("open", folder + "\\game.ppj", "T:\\")
    else:
        start_program("T:\\", folder + "\\game.ppj")
    ask("wait-count", 2)
    check(list_lines() == ["first.bin - Mode 1 - 0x9", "second.bin - Mode 2 - 0x20"],
          "lines loaded at start")
    check(ask("text", IDC_DESCRIPTION) == ["Opened by name"], "description loaded at start")
    ask("click", IDC_CREATE)
    choose(folder + "\\game.ppf")
    expect_box("OK", "File %s\\game.ppf created!" % folder, IDOK)
    check(read(folder + "\\game.ppf")
          == expect.patch("Opened by name", [(first, expect.ISO_SECTOR, 9),
                                             (second, expect.BIN_SECTOR, 0x20)]),
          "patch bytes from the project loaded at start")
    ask("click", IDC_QUIT)
    expect_box("sectorsmith", "Save project before exiting?", IDNO)
    check(ask("exit") == ["0"], "exit status")


def scenario_close_box():
    """The close box ends the program at once, with no question about the list."""
    start_program("T:\\")
    add_insert("T:\\close\\kept.bin", expect.ISO_SECTOR, "1", 1)
    ask("close")
    check(ask("exit") == ["0"], "exit status")


def names_outside_ascii(folder, insert, patch, project, description, encoding):
    """Every path the program hands the system, in the ANSI code page: the insert, the
    patch (replacing an earlier one), the project, file_id.diz and the folder the chooser
    moves into; and a patch that is its own insert, refused under such a name too."""
    data = fixture(folder + "\\" + insert, content(insert, 3000))
    diz = fixture(folder + "\\file_id.diz", b"Names of another code page\r\n")
    fixture(folder + "\\" + patch, b"an earlier patch")
    entries = [(folder + "\\" + insert, expect.ISO_SECTOR, 0x10)]
    line = insert + " - Mode 1 - 0x10"

    start_program("T:\\")
    type_insert(entries[0][0], expect.ISO_SECTOR, "0x10", description)
    ask("click", IDC_ADD)
    ask("wait-count", 1)
    check(list_lines() == [line], "list line %r" % list_lines())
    ask("click", IDC_CREATE)
    choose(folder + "\\" + patch)
    expect_box("sectorsmith", "file_id.diz found in current_directory. Add to PPF file?", IDYES)
    expect_box("OK", "File %s\\%s created!" % (folder, patch), IDOK)
    expect_idle()
    check(read(folder + "\\" + patch) ==
          expect.patch(description, [(data, expect.ISO_SECTOR, 0x10)], diz, encoding),
          "patch bytes")
    ask("click", IDC_SAVE_PROJECT)
    choose(folder + "\\" + project)
    wait_for_file(folder + "\\" + project)
    expect_idle()
    check(read(folder + "\\" + project) == expect.project(description, entries, encoding),
          "project bytes")
    check(folder_files(folder) == sorted([insert, "file_id.diz", patch, project]),
          "files left in %s: %r" % (folder, folder_files(folder)))
    ask("close")
    check(ask("exit") == ["0"], "exit status")

    start_program("T:\\")
    ask("click", IDC_LOAD_PROJECT)
    choose(folder + "\\" + project)
    ask("wait-count", 1)
    check(list_lines() == [line], "lines after loading")
    check(ask("text", IDC_DESCRIPTION) == [description], "description after loading")
    ask("click", IDC_CREATE)
    choose(folder + "\\" + insert)
    expect_box("sectorsmith", "File %s\\%s is one of the patch's inputs!" % (folder, insert), IDOK)
    expect_idle()
    check(read(folder + "\\" + insert) == data, "the insert was changed")
    ask("close")
    check(ask("exit") == ["0"], "exit status")


def scenario_western_names():
    """Names of code page 1252: accented letters and the euro sign (0x80)."""
    names_outside_ascii("T:\\ansi-é€", "café€.bin", "€.ppf", "projet-é.ppj", "Café €",
                        "cp1252")


def scenario_cyrillic_names():
    """Names of code page 1251, the ANSI code page of a Russian system."""
    names_outside_ascii("T:\\кириллица", "файл.bin", "патч.ppf", "проект.ppj", "Перевод",
                        "cp1251")


scenario_cyrillic_names.locale = "ru_RU.UTF-8"


def scenario_opened_by_file_type():
    """An installed program: a .ppj file opened through the file type the installer set up."""
    scenario_project_at_start(by_file_type=True)


SCENARIOS = [
    scenario_single_file,
    scenario_list_missing_yes,
    scenario_list_missing_no,
    scenario_project_round_trip,
    scenario_file_id_diz,
    scenario_keys_and_list,
    scenario_project_at_start,
    scenario_close_box,
    scenario_western_names,
    scenario_cyrillic_names,
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="the run folder, drive T: in Wine")
    parser.add_argument("--driver", required=True)
    parser.add_argument("--program", required=True, help="sectorsmith.exe as a Windows path")
    parser.add_argument("--screenshot", default="")
    parser.add_argument("--locale-path", default="", help="where the scenarios' locales are")
    parser.add_argument("--only", action="append", default=[], metavar="NAME",
                        help="run only this scenario (also one of those run only so)")
    parser.parse_args(namespace=settings)

    scenarios = SCENARIOS
    if settings.only:
        known = {scenario.__name__[len("scenario_"):]: scenario
                 for scenario in SCENARIOS + [scenario_opened_by_file_type]}
        scenarios = [known[name] for name in settings.only]
    failed = []
    for scenario in scenarios:
        name = scenario.__name__[len("scenario_"):]
        began = time.monotonic()
        start_driver(getattr(scenario, "locale", None))
        try:
            scenario()
            outcome = "passed"
        except ScenarioFailed as fault:
            outcome = "FAILED: %s" % fault
            failed.append(name)
        except Exception:  # a fault of the harness itself still ends in a report
            outcome = "FAILED: " + traceback.format_exc()
            failed.append(name)
        finally:
            stop_driver()
        print("wine: %-22s %5.1f s  %s" % (name, time.monotonic() - began, outcome), flush=True)

    if failed:
        print("wine: %d scenario(s) failed: %s" % (len(failed), ", ".join(failed)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
