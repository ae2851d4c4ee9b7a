#!/usr/bin/env python3
"""Drives the real Linux window under Xvfb with real input events (xdotool) and checks
the patch it writes, byte for byte.

    window_test.py PROGRAM SCENARIO [--shots FOLDER]

Exits 77 (skipped) only when PROGRAM was not built. With --shots, the main window, a
message box and the chooser are saved as PNG files along the way.
"""
import ctypes
import ctypes.util
import os
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

WAIT = 15.0  # seconds any one window or file may take to appear
TEMPLATE_WIDTH, TEMPLATE_HEIGHT = 199, 172  # template 101, in dialog units
MAIN_CAPTION = "sectorsmith v.1.0 by Quorrel"


class Failure(Exception):
    pass


# Expected patch bytes, built here from the file layout, not from the program's code.
def header(description):
    text = (description if isinstance(description, bytes) else description.encode())[:49]
    return b"PPF20" + b"\x01" + text.ljust(50, b"\0") + b"\0" * 4 + b"\0" * 1024


def records(mode, value, data):
    """Records of 255 bytes from the insert's logical start; in raw-sector mode none
    crosses a 2048-byte sector, and there is no record of length 0."""
    out = b""
    start = value * 2048 if mode in (1, 2) else value
    done = 0
    while done < len(data):
        position = start + done
        length = min(255, len(data) - done)
        if mode == 2:
            length = min(length, 2048 - position % 2048)
            offset = position // 2048 * 2352 + position % 2048 + 24
        else:
            offset = position
        out += struct.pack("<iB", offset, length) + data[done : done + length]
        done += length
    return out


def project(description, entries):
    """A project file: "ppj10", the 50 description bytes, the count, then per entry a
    length byte, the path, the mode byte and the value."""
    parts = [b"ppj10", description.ljust(50, b"\0"), struct.pack("<i", len(entries))]
    for path, mode, value in entries:
        parts += [bytes([len(path)]), path, bytes([mode]), struct.pack("<i", value)]
    return b"".join(parts)


def pattern(size, seed):
    return bytes((i * seed + i // 251) % 256 for i in range(size))


def write_entry_files(folder, description, entries, size, seed):
    """Writes each entry's file into folder, the i-th of size + i bytes made from seed + i,
    and returns the patch a build of those entries makes."""
    expected = header(description)
    for i, (path, mode, value) in enumerate(entries):
        data = pattern(size + i, seed + i)
        with open(os.path.join(folder, path.decode()), "wb") as f:
            f.write(data)
        expected += records(mode, value, data)
    return expected


def die_with_test():
    """Run in each child before it starts: it is sent SIGTERM should the test itself be
    killed (a CTest timeout), so no X server or window outlives it."""
    ctypes.CDLL(None, use_errno=True).prctl(1, 15)  # PR_SET_PDEATHSIG, SIGTERM


class Session:
    def __init__(self, program, scratch, shots):
        self.program = program
        self.scratch = scratch
        self.shots = shots
        self.xvfb = None
        self.app = None
        self.env = None
        self.main = None

    # The X server picks a free display and tells it on a pipe.
    def start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=die_with_test)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + WAIT
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                raise Failure("Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb ended at start")
            number += chunk
        os.close(read_end)
        home = os.path.join(self.scratch, "home")
        os.makedirs(home)
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip(), HOME=home,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local/share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        GDK_BACKEND="x11", NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
        self.env.pop("WAYLAND_DISPLAY", None)

    def start_program(self, folder, size_limit=None):
        """Starts the window in folder; with size_limit, under that file-size limit (the
        child's SIGXFSZ is back at its default, as Popen restores it)."""
        def prepare():
            die_with_test()
            if size_limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (size_limit, size_limit))
        self.app = subprocess.Popen([self.program], cwd=folder, env=self.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    preexec_fn=prepare)
        self.main = self.wait_window("^" + MAIN_CAPTION + "$")

    def stop(self):
        for process in (self.app, self.xvfb):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(5)

    def pause_program(self):
        """Stops the program (SIGSTOP) and returns once it is stopped; its X events wait
        for it meanwhile, as they wait for a program busy in a long call."""
        os.kill(self.app.pid, signal.SIGSTOP)
        deadline = time.monotonic() + WAIT
        while True:
            with open("/proc/%d/stat" % self.app.pid) as stat:
                if stat.read().rpartition(")")[2].split()[0] == "T":
                    return
            if time.monotonic() > deadline:
                raise Failure("the program did not stop")
            time.sleep(0.01)

    def resume_program(self):
        os.kill(self.app.pid, signal.SIGCONT)

    def xdotool(self, *args):
        done = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=WAIT)
        return done.returncode, done.stdout

    def windows(self, pattern):
        """The visible windows whose caption matches. xdotool's search gives up on the
        whole walk, with an X error, when any window goes while it walks (a chooser's
        completion popup closing on Return): that is no answer, so it is asked again."""
        deadline = time.monotonic() + WAIT
        while True:
            done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                                  env=self.env, capture_output=True, text=True, timeout=WAIT)
            if done.returncode == 0:
                return done.stdout.split()
            if "X Error" not in done.stderr:
                return []  # none matches
            if time.monotonic() > deadline:
                raise Failure("xdotool search keeps failing: " + done.stderr)

    def wait_window(self, pattern, refusals=()):
        """The first visible window whose caption matches; fails early when the program
        ends or shows one of the refusal captions instead."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            found = self.windows(pattern)
            if found:
                time.sleep(0.3)  # let it draw and take input
                return found[0]
            for refusal in refusals:
                if self.windows(refusal):
                    self.screenshot_on_failure()
                    raise Failure("a box captioned %s appeared while waiting for %s" % (refusal, pattern))
            if self.app is not None and self.app.poll() is not None:
                raise Failure("the program ended while waiting for %s: %s"
                              % (pattern, self.app.stdout.read().decode(errors="replace")))
            time.sleep(0.1)
        self.screenshot_on_failure()
        raise Failure("no window %s within %g s" % (pattern, WAIT))

    def wait_gone(self, window, last_try=True):
        deadline = time.monotonic() + (WAIT if last_try else 4)
        while time.monotonic() < deadline:
            if window not in self.windows("."):
                return True
            time.sleep(0.1)
        if not last_try:
            return False
        self.screenshot_on_failure()
        raise Failure("window %s (%s) stayed open" % (window, self.caption(window)))

    def caption(self, window):
        return self.xdotool("getwindowname", window)[1].rstrip("\n")

    def geometry(self, window):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window)[1].split():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["WIDTH"], values["HEIGHT"]

    def place(self, window):
        """Where a window is on the screen: x, y, width, height in pixels."""
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window)[1].split():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def dialog_units(self):
        """The program's conversion of dialog units to pixels, found back from the window's
        size: the template's width in units times a quarter of the font's letter width."""
        width, height = self.geometry(self.main)
        char_width = next(c for c in range(1, 64) if TEMPLATE_WIDTH * c // 4 == width)
        char_height = next(c for c in range(1, 64) if TEMPLATE_HEIGHT * c // 8 == height)
        return (lambda units: units * char_width // 4), (lambda units: units * char_height // 8)

    def park_pointer(self):
        """Moves the pointer off the window, so that no control is drawn hovered."""
        self.xdotool("mousemove", "1023", "767")
        time.sleep(0.3)

    def grab(self, window, path):
        subprocess.run(["import", "-window", window, path], env=self.env, check=True,
                       timeout=WAIT)
        return path

    def point(self, x_units, y_units):
        """Moves the pointer to a point of the main window given in dialog units."""
        width, height = self.geometry(self.main)
        x = x_units * width // TEMPLATE_WIDTH
        y = y_units * height // TEMPLATE_HEIGHT
        self.xdotool("mousemove", "--window", self.main, str(x), str(y))

    def click(self, x_units, y_units, double=False):
        """A real mouse click at a point of the main window given in dialog units."""
        self.point(x_units, y_units)
        self.xdotool("click", "--repeat", "2" if double else "1", "--delay", "80", "1")
        time.sleep(0.2)

    def focus(self, window):
        return self.xdotool("windowfocus", "--sync", window)[0]

    def type_into(self, window, text):
        self.focus(window)
        self.xdotool("type", "--delay", "15", text)

    def key(self, window, *keys):
        self.focus(window)
        self.xdotool("key", "--delay", "50", *keys)
        time.sleep(0.2)

    def fill_box(self, x_units, y_units, text):
        """Clicks into an edit box, replaces its text by typing."""
        self.click(x_units, y_units)
        self.key(self.main, "ctrl+a", "BackSpace")
        self.type_into(self.main, text)

    def close_box(self, window):
        """What the close box does: the window manager's WM_DELETE_WINDOW message."""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                        ("pad", ctypes.c_long * 24)]  # an XEvent is at least 24 longs

        display = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        if not display:
            raise Failure("cannot open the display")
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(window)
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        x11.XCloseDisplay(display)

    def cursor(self):
        """The cursor the X server shows now: its size, hot spot and pixels (an animated
        one, such as the usual busy cursor, changes its pixels and serial as it runs)."""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XFree.argtypes = [ctypes.c_void_p]

        class CursorImage(ctypes.Structure):
            _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                        ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort),
                        ("yhot", ctypes.c_ushort), ("cursor_serial", ctypes.c_ulong),
                        ("pixels", ctypes.c_void_p)]

        xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
        xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        if not display:
            raise Failure("cannot open the display")
        image = xfixes.XFixesGetCursorImage(display)
        if not image:
            raise Failure("the X server tells no cursor")
        shown = image.contents
        pixels = ctypes.string_at(shown.pixels, shown.width * shown.height * ctypes.sizeof(ctypes.c_ulong))
        shape = (shown.width, shown.height, shown.xhot, shown.yhot, pixels)
        x11.XFree(image)
        x11.XCloseDisplay(display)
        return shape

    def cursor_over(self, x_units, y_units):
        self.point(x_units, y_units)
        time.sleep(0.1)
        return self.cursor()

    def wait_cursor(self, x_units, y_units, wanted, why):
        """Waits until the cursor over a point passes the test wanted; returns it."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            shown = self.cursor_over(x_units, y_units)
            if wanted(shown):
                return shown
            time.sleep(0.05)
        self.screenshot_on_failure()
        raise Failure("no %s within %g s" % (why, WAIT))

    def wait_exit(self, why):
        try:
            code = self.app.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end on " + why)
        if code != 0:
            raise Failure("exit status %d after %s" % (code, why))

    def screenshot(self, window, name):
        if self.shots:
            path = os.path.join(self.shots, name)
            subprocess.run(["import", "-window", window, path], env=self.env, check=True,
                           timeout=WAIT)
            subprocess.run(["convert", path, "-resize", "600x600>", "+dither", "-colors", "128", path],
                           check=True, timeout=WAIT)

    def screenshot_on_failure(self):
        path = os.path.join(self.scratch, "failure.png")
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=WAIT)
        print("screen at the failure:", path)

    def choose_path(self, path, shot=None):
        chooser = self.wait_window("^(Save As|Open)$")
        if shot:
            self.screenshot(chooser, shot)
        # The save chooser's name box has the focus; a typed path with folders is taken
        # whole. The open chooser takes one typed from "/" on.
        self.type_into(chooser, path)
        # The chooser completes names as they are typed; a Return that lands while it
        # does is taken by the completion, so it is pressed again, a bounded few times,
        # but only while the chooser is still there to take it: a Return that reached the
        # main window instead would press its focused button.
        for attempt in range(3):
            time.sleep(0.8)
            if attempt > 0 and chooser not in self.windows("."):
                return
            if self.focus(chooser) != 0:
                self.wait_gone(chooser)
                return
            self.xdotool("key", "Return")
            if self.wait_gone(chooser, last_try=attempt == 2):
                return

    def expect_box(self, caption, shot=None):
        box = self.wait_window("^%s$" % caption, refusals=("^sectorsmith$", "^Warning$"))
        got = self.caption(box)
        if got != caption:
            raise Failure("box captioned %r, expected %r" % (got, caption))
        if shot:
            self.screenshot(box, shot)
        self.key(box, "Return")
        self.wait_gone(box)

    def quit(self, save_question=False):
        self.click(170, 82)  # Quit
        if save_question:  # asked when the list holds inserts: answer No
            box = self.wait_window("^sectorsmith$")
            self.key(box, "alt+n")
        self.wait_exit("Quit")


# Centres of the template's controls, in dialog units.
INSERT_FILE = (72, 41)
DESCRIPTION = (100, 16)
POSITION = (142, 66)
MODE_ISO, MODE_BIN, MODE_OFFSET = (40, 64), (40, 74), (40, 84)
CREATE, QUIT = (115, 82), (170, 82)
ADD, REMOVE = (170, 100), (170, 130)
BROWSE = (170, 40)
LOAD_PROJECT, SAVE_PROJECT = (170, 145), (170, 160)
FIRST_LINE = (70, 99)
LIST_BOX = (5, 95, 135, 70)  # x, y, width, height in the template


def expect_file(path, expected):
    deadline = time.monotonic() + WAIT
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.1)
    if not os.path.exists(path):
        raise Failure("%s was not written" % path)
    with open(path, "rb") as f:
        got = f.read()
    if got != expected:
        first = next((i for i in range(min(len(got), len(expected))) if got[i] != expected[i]),
                     min(len(got), len(expected)))
        raise Failure("%s: %d bytes, expected %d; first difference at byte %d"
                      % (path, len(got), len(expected), first))


def pixels_differing(first, second, masks=()):
    """How many pixels differ between two screenshots once the masked rectangles
    (x0, y0, x1, y1 in pixels) are painted over in both."""
    painted = []
    for path in (first, second):
        out = path + ".masked.png"
        command = ["convert", path, "-fill", "black"]
        for mask in masks:
            command += ["-draw", "rectangle %d,%d %d,%d" % mask]
        subprocess.run(command + [out], check=True, timeout=WAIT)
        painted.append(out)
    done = subprocess.run(["compare", "-metric", "AE", *painted, "null:"], capture_output=True,
                          text=True, timeout=WAIT)
    if done.returncode > 1:  # 1 only says that they differ
        raise Failure("cannot compare %s and %s: %s" % (first, second, done.stderr))
    return int(float(done.stderr.split()[0]))


def all_but(x0, y0, x1, y1):
    """Masks covering a whole screenshot but the rectangle x0, y0, x1, y1."""
    far = 1 << 15
    return [(0, 0, x0 - 1, far), (x1 + 1, 0, far, far), (x0, 0, x1, y0 - 1), (x0, y1 + 1, x1, far)]


def create_and_check(s, name, expected):
    """Create PPF to name in the scratch folder: the box says it was made, and the patch
    holds the expected bytes."""
    s.click(*CREATE)
    s.choose_path(os.path.join(s.scratch, name))
    s.expect_box("OK")
    expect_file(os.path.join(s.scratch, name), expected)


def single_insert(s):
    """One insert in raw-sector mode: bare insert name, resolved in the patch's folder."""
    out = os.path.join(s.scratch, "out")
    start = os.path.join(s.scratch, "start")
    os.makedirs(out)
    os.makedirs(start)
    data = pattern(5000, 7)  # two whole sectors and part of a third
    with open(os.path.join(out, "title.tim"), "wb") as f:
        f.write(data)
    s.start_program(start)
    s.fill_box(*INSERT_FILE, "title.tim")
    s.click(*MODE_BIN)
    s.fill_box(*POSITION, "0x10")
    s.fill_box(*DESCRIPTION, "Linux window test")
    s.screenshot(s.main, "linux-main.png")
    s.click(*CREATE)
    s.choose_path(os.path.join(out, "fix"), shot="linux-chooser.png")
    s.expect_box("OK", shot="linux-message.png")
    expect_file(os.path.join(out, "fix.ppf"), header("Linux window test") + records(2, 16, data))
    s.quit()


def list_of_inserts(s):
    """Add twice, remove the first line, create: only the second insert is written."""
    first, second = pattern(600, 3), pattern(300, 11)
    for name, data in (("first.bin", first), ("second.bin", second)):
        with open(os.path.join(s.scratch, name), "wb") as f:
            f.write(data)
    s.start_program(s.scratch)
    s.fill_box(*DESCRIPTION, "two inserts")
    s.fill_box(*INSERT_FILE, os.path.join(s.scratch, "first.bin"))
    s.click(*MODE_ISO)
    s.fill_box(*POSITION, "5")
    s.click(*ADD)
    s.fill_box(*INSERT_FILE, os.path.join(s.scratch, "second.bin"))
    s.click(*MODE_OFFSET)
    s.fill_box(*POSITION, "0x20")
    s.click(*ADD)
    s.click(*FIRST_LINE)
    s.click(*REMOVE)
    create_and_check(s, "list.ppf", header("two inserts") + records(3, 32, second))
    s.quit(save_question=True)


def keyboard(s):
    """Esc, the tab order, Enter for Create PPF, a double-click loading a line, and the
    close box."""
    data = pattern(700, 5)
    with open(os.path.join(s.scratch, "key.bin"), "wb") as f:
        f.write(data)
    expected = header("keyboard") + records(1, 3, data)
    s.start_program(s.scratch)
    s.key(s.main, "Escape")
    s.expect_box("Warning")  # Esc is IDCANCEL, a command the dialog does not know
    # No control has the focus at start; the tab stops run Create PPF, Quit, 1000, 1001, 1005.
    s.key(s.main, "Tab", "Tab", "Tab")
    s.type_into(s.main, os.path.join(s.scratch, "key.bin"))
    s.key(s.main, "Tab")
    s.type_into(s.main, "keyboard")
    s.key(s.main, "Tab")
    s.type_into(s.main, "3")
    s.click(*MODE_ISO)
    s.click(*POSITION)
    s.key(s.main, "Return")  # Enter in an edit box is Create PPF
    s.choose_path(os.path.join(s.scratch, "first.ppf"))
    s.expect_box("OK")
    expect_file(os.path.join(s.scratch, "first.ppf"), expected)

    # Added, then the boxes changed; a double-click brings the line's insert back.
    s.click(*ADD)
    s.click(*MODE_OFFSET)
    s.fill_box(*POSITION, "7")
    s.click(*FIRST_LINE, double=True)
    s.click(*REMOVE)  # the list is empty again, so Create writes what the boxes hold
    s.click(*POSITION)
    s.key(s.main, "Return")
    s.choose_path(os.path.join(s.scratch, "second.ppf"))
    s.expect_box("OK")
    expect_file(os.path.join(s.scratch, "second.ppf"), expected)

    s.click(*ADD)
    s.close_box(s.main)  # ends at once, with no question about the list
    s.wait_exit("the close box")


def long_path(s):
    """A chosen path longer than the chooser's room is refused with a message, as if
    cancelled; one of exactly 254 characters is taken."""
    folder = s.scratch
    while len(folder) < 200:
        folder = os.path.join(folder, "d" * 40)
    os.makedirs(folder)
    too_long = os.path.join(folder, "f" * (255 - len(folder) - 1))
    fits = too_long[:-1]
    assert len(too_long) == 255 and len(fits) == 254
    for path in (too_long, fits):
        with open(path, "wb") as f:
            f.write(b"x")
    s.start_program(s.scratch)
    s.click(*MODE_OFFSET)
    s.fill_box(*POSITION, "0")
    s.click(*BROWSE)
    s.choose_path(too_long)
    box = s.wait_window("^sectorsmith$")  # the path is too long
    s.key(box, "Return")
    s.wait_gone(box)
    s.click(*CREATE)  # nothing to insert: refused before any chooser
    box = s.wait_window("^sectorsmith$", refusals=("^Save As$",))
    s.key(box, "Return")
    s.wait_gone(box)

    s.click(*BROWSE)
    s.choose_path(fits)
    create_and_check(s, "long.ppf", header("") + records(3, 0, b"x"))
    s.quit()


def load_project(s, path):
    s.click(*LOAD_PROJECT)
    s.choose_path(path)


def long_line(s):
    """A 250-character path in the list: the window keeps the template's size, everything
    outside the list's lines is drawn as it is with an empty list (so the line is clipped
    inside the list), the list shows its scroll bar, and clicks still land on the controls
    the template puts there."""
    name = ("title-screen-font-translated-" * 9)[:246] + ".tim"
    assert len(name) == 250
    entries = [(name.encode(), 1, 5)] + [(b"short%02d.bin" % i, 3, 0x1000 * i) for i in range(1, 30)]
    expected = write_entry_files(s.scratch, "A 250-character path", entries, 100, 2)
    for file_name, listed in (("empty.ppj", []), ("long.ppj", entries)):
        with open(os.path.join(s.scratch, file_name), "wb") as f:
            f.write(project(b"A 250-character path", listed))

    s.start_program(s.scratch)
    # Both shots are taken after a load, so the same button has the focus in each.
    load_project(s, os.path.join(s.scratch, "empty.ppj"))
    s.park_pointer()
    before = s.grab(s.main, os.path.join(s.scratch, "empty-list.png"))
    size_before = s.geometry(s.main)
    load_project(s, os.path.join(s.scratch, "long.ppj"))
    s.park_pointer()
    after = s.grab(s.main, os.path.join(s.scratch, "long-line.png"))
    s.screenshot(s.main, "linux-long-path.png")
    size_after = s.geometry(s.main)
    if size_after != size_before:
        raise Failure("the window went from %s to %s pixels" % (size_before, size_after))
    x, y = s.dialog_units()
    left, top, width, height = LIST_BOX
    lines = (x(left) + 1, y(top) + 1, x(left + width) - 2, y(top + height) - 2)  # inside its frame
    changed = pixels_differing(before, after, [lines])
    if changed:
        raise Failure("%d pixels outside the list's lines changed with a long line (%s, %s)"
                      % (changed, before, after))
    # The right-hand edge of the lines below the long one is blank but for a scroll bar.
    bar = (x(left + width) - 8, y(top + height // 2), x(left + width) - 2, y(top + height) - 2)
    if pixels_differing(before, after, all_but(*bar)) == 0:
        raise Failure("no scroll bar beside 30 lines (%s)" % after)

    s.click(*FIRST_LINE, double=True)  # the long entry back into the boxes
    create_and_check(s, "long.ppf", expected)
    s.quit(save_question=True)


def incomplete(s):
    """A project that ends before its count of entries: the entries read are listed, and
    shown behind the "incomplete" box while it asks, as on Windows; the list then builds
    from them."""
    entries = [(b"part%02d.bin" % i, 3, 0x100 * i) for i in range(30)]
    expected = write_entry_files(s.scratch, "cut short", entries, 40, 3)
    cut = project(b"cut short", entries)
    with open(os.path.join(s.scratch, "cut.ppj"), "wb") as f:
        f.write(cut[:55] + struct.pack("<i", 40) + cut[59:])  # 40 promised, 30 there

    s.start_program(s.scratch)
    s.park_pointer()
    empty = s.grab(s.main, os.path.join(s.scratch, "empty-list.png"))
    load_project(s, os.path.join(s.scratch, "cut.ppj"))
    box = s.wait_window("^sectorsmith$")
    # The list's lines that the box leaves in sight, in the main window's pixels.
    x, y = s.dialog_units()
    left, top, width, height = LIST_BOX
    main_x, main_y, _, _ = s.place(s.main)
    box_x, box_y, box_width, box_height = s.place(box)
    lines = [x(left) + 2, y(top) + 2, x(left + width) - 12, y(top + height) - 3]
    if box_x < main_x + lines[2] and main_x + lines[0] < box_x + box_width:
        lines[1] = max(lines[1], box_y + box_height - main_y + 1)
    if lines[3] - lines[1] < y(8):
        raise Failure("the box hides the list's lines: %s over %s" % (s.place(box), s.place(s.main)))
    outside = all_but(*lines)
    deadline = time.monotonic() + WAIT
    while not pixels_differing(empty, s.grab(s.main, os.path.join(s.scratch, "behind-box.png")),
                               outside):
        if time.monotonic() > deadline:
            raise Failure("the list stayed empty behind the box (%s)" % os.path.join(s.scratch, "behind-box.png"))
        time.sleep(0.1)
    s.key(box, "Return")
    s.wait_gone(box)
    create_and_check(s, "cut.ppf", expected)
    s.quit(save_question=True)


def busy(s):
    """Clicks and keys made while a project loads and while a patch is built wait until the
    work is done and then take effect in order, as on Windows; the pointer shows a busy
    cursor over the whole window meanwhile, and the usual ones after."""
    # Enough entries that the load and the build still run when the test has seen the busy
    # cursor and holds the program.
    loaded = [(b"x.bin", 1, i) for i in range(1500000)]
    built = [(b"x.bin", 3, i) for i in range(300000)]
    with open(os.path.join(s.scratch, "x.bin"), "wb") as f:
        f.write(b"x")
    for name, entries in (("load.ppj", loaded), ("build.ppj", built)):
        with open(os.path.join(s.scratch, name), "wb") as f:
            f.write(project(name.encode(), entries))
    s.start_program(s.scratch)
    s.park_pointer()
    arrow, text = s.cursor_over(*ADD), s.cursor_over(*DESCRIPTION)
    if arrow == text:
        raise Failure("the same cursor over a button and an edit box")

    def make_input_while_busy(work, actions, wait_done=True):
        s.wait_cursor(*ADD, lambda shown: shown not in (arrow, text),
                      "busy cursor during the " + work)
        # The program is held stopped while the input is made, so the work cannot end
        # before the input is in, however fast it runs and however slowly the input comes.
        s.pause_program()
        try:
            if s.cursor_over(*ADD) in (arrow, text):
                raise Failure("the %s ended before the program was held: make it longer" % work)
            if s.cursor_over(*DESCRIPTION) in (arrow, text):
                raise Failure("the edit box shows its own cursor during the " + work)
            for action in actions:
                action()
        finally:
            s.resume_program()
        if wait_done:
            s.wait_cursor(*REMOVE, lambda shown: shown == arrow, "arrow again after the " + work)

    s.fill_box(*INSERT_FILE, "x.bin")
    s.fill_box(*POSITION, "123456789")
    load_project(s, os.path.join(s.scratch, "load.ppj"))
    # While it loads: a mode, a description, Add. Loading sets the description box, so
    # the typed one is added only if it comes after the load.
    make_input_while_busy("load", [lambda: s.click(*MODE_OFFSET),
                                   lambda: s.fill_box(*DESCRIPTION, "typed while loading"),
                                   lambda: s.click(*ADD)])
    s.click(*SAVE_PROJECT)
    s.choose_path(os.path.join(s.scratch, "loaded.ppj"))
    expect_file(os.path.join(s.scratch, "loaded.ppj"),
                project(b"typed while loading", loaded + [(b"x.bin", 3, 123456789)]))

    # While it builds: Enter, which answers the "created" box once that shows, then the
    # first line selected and removed.
    s.click(*LOAD_PROJECT)
    s.key(s.wait_window("^sectorsmith$"), "alt+n")  # not saved again
    s.choose_path(os.path.join(s.scratch, "build.ppj"))
    s.click(*CREATE)
    s.choose_path(os.path.join(s.scratch, "built.ppf"))
    make_input_while_busy("build", [lambda: s.key(s.main, "Return"),
                                    lambda: s.click(*FIRST_LINE),
                                    lambda: s.click(*REMOVE)])
    expect_file(os.path.join(s.scratch, "built.ppf"), b"".join(
        [header("build.ppj")] + [records(mode, value, b"x") for _, mode, value in built]))
    if s.windows("^OK$"):
        raise Failure("the Enter made during the build did not answer its box")
    s.click(*SAVE_PROJECT)
    s.choose_path(os.path.join(s.scratch, "built.ppj"))
    expect_file(os.path.join(s.scratch, "built.ppj"), project(b"build.ppj", built[1:]))

    # While it loads again: Quit, then Alt+N, which waits for the save question that Quit
    # asks once the load is done, and answers No.
    s.click(*LOAD_PROJECT)
    s.key(s.wait_window("^sectorsmith$"), "alt+n")
    s.choose_path(os.path.join(s.scratch, "load.ppj"))
    make_input_while_busy("second load", [lambda: s.click(*QUIT),
                                          lambda: s.key(s.main, "alt+n")], wait_done=False)
    s.wait_exit("Quit and No made during a load")


def tab_order(s):
    """The tab stops, walked with real Tab and Shift+Tab presses, are the template's
    WS_TABSTOP controls in template order: Create PPF, Quit, the boxes 1000, 1001 and 1005,
    Browse, the list box, Add, Remove, Load Project, Save Project, Update, and round again.
    No control has the focus at start, the mode buttons are not stops, Space presses the
    button at each stop, and Enter on the list box is Create PPF, the default button."""
    data = pattern(900, 13)
    path = os.path.join(s.scratch, "tab.bin")
    with open(path, "wb") as f:
        f.write(data)
    expected = header("tab order") + records(1, 3, data)

    def answer(caption, *keys):
        box = s.wait_window("^%s$" % caption)
        s.key(box, *keys)
        s.wait_gone(box)

    s.start_program(s.scratch)
    s.key(s.main, "Tab", "space")  # the first stop: Create PPF, with nothing to insert
    answer("sectorsmith", "Return")  # "Choose a file to insert!"
    s.click(*MODE_ISO)  # the focus is now on a mode button: the next stops are the boxes
    s.key(s.main, "Tab")
    s.type_into(s.main, "3")
    s.key(s.main, "shift+Tab")
    s.type_into(s.main, "tab order")
    s.key(s.main, "shift+Tab")
    s.type_into(s.main, path)
    s.key(s.main, "Tab", "Tab", "Tab", "space")  # Browse
    s.choose_path(path)
    s.key(s.main, "Tab", "Return")  # the list box: Enter is Create PPF
    s.choose_path(os.path.join(s.scratch, "first.ppf"))
    s.expect_box("OK")
    expect_file(os.path.join(s.scratch, "first.ppf"), expected)
    s.key(s.main, "Tab", "space")  # Add
    s.key(s.main, "Tab", "Tab", "space")  # past Remove to Load Project: the save question
    answer("sectorsmith", "Escape")  # cancelled: the list stays
    s.key(s.main, "Tab", "space")  # Save Project
    s.choose_path(os.path.join(s.scratch, "tab.ppj"))
    expect_file(os.path.join(s.scratch, "tab.ppj"), project(b"tab order", [(path.encode(), 1, 3)]))
    s.key(s.main, "Tab", "Tab", "space")  # past Update, round to Create PPF: the list
    s.choose_path(os.path.join(s.scratch, "second.ppf"))
    s.expect_box("OK")
    expect_file(os.path.join(s.scratch, "second.ppf"), expected)
    s.key(s.main, "shift+Tab", "shift+Tab", "Tab", "Tab", "Tab", "space")  # back, on to Quit
    answer("sectorsmith", "alt+n")
    s.wait_exit("Quit from the keyboard")


def eight_bit(s):
    """Text that is not UTF-8 goes through the boxes byte for byte: a loaded description and
    a double-clicked path come back from them unchanged into the project and the patch,
    bytes that Windows-1252 leaves undefined included. Once edited, a box gives what it
    shows, in UTF-8."""
    description = b"Caf\xe9 \x80\x81\x9f \xff"
    name = b"f\xe9\x8d\xc3.bin"  # not UTF-8 either: \xc3 starts a sequence it does not finish
    data = pattern(3000, 17)
    with open(os.path.join(s.scratch.encode(), name), "wb") as f:
        f.write(data)
    with open(os.path.join(s.scratch, "8bit.ppj"), "wb") as f:
        f.write(project(description, [(name, 2, 7)]))
    s.start_program(s.scratch)
    load_project(s, os.path.join(s.scratch, "8bit.ppj"))
    s.click(*FIRST_LINE, double=True)  # path, mode and position back into the boxes
    s.click(*ADD)  # reads all three boxes
    s.click(*SAVE_PROJECT)
    s.choose_path(os.path.join(s.scratch, "again.ppj"))
    expect_file(os.path.join(s.scratch, "again.ppj"), project(description, [(name, 2, 7)] * 2))
    create_and_check(s, "8bit.ppf", header(description) + records(2, 7, data) * 2)

    # Edited, the description is what the box shows of the bytes (Windows-1252 where it
    # defines them all) with the typed character.
    with open(os.path.join(s.scratch, "shown.ppj"), "wb") as f:
        f.write(project(b"Caf\xe9 \x80", [(name, 2, 7)]))
    s.click(*LOAD_PROJECT)
    s.key(s.wait_window("^sectorsmith$"), "alt+n")  # not saved again
    s.choose_path(os.path.join(s.scratch, "shown.ppj"))
    s.click(*DESCRIPTION)
    s.key(s.main, "End", "exclam")
    s.click(*ADD)
    s.click(*SAVE_PROJECT)
    s.choose_path(os.path.join(s.scratch, "edited.ppj"))
    expect_file(os.path.join(s.scratch, "edited.ppj"),
                project("Café €!".encode(), [(name, 2, 7)] * 2))
    s.quit(save_question=True)


def size_limit(s):
    """Under a file-size limit the patch cannot be written: the window says so, as for
    any failed write, and goes on; the earlier patch stays and nothing is left beside it."""
    out = os.path.join(s.scratch, "out")
    os.makedirs(out)
    with open(os.path.join(out, "big.bin"), "wb") as f:
        f.write(pattern(300000, 3))
    with open(os.path.join(out, "fix.ppf"), "wb") as f:
        f.write(b"an earlier patch")
    s.start_program(out, size_limit=100000)
    s.fill_box(*INSERT_FILE, "big.bin")
    s.click(*MODE_ISO)
    s.fill_box(*POSITION, "1")
    s.click(*CREATE)
    s.choose_path(os.path.join(out, "fix.ppf"))
    box = s.wait_window("^sectorsmith$", refusals=("^OK$",))  # Can't write file
    s.key(box, "Return")
    s.wait_gone(box)
    expect_file(os.path.join(out, "fix.ppf"), b"an earlier patch")
    left = sorted(os.listdir(out))
    if left != ["big.bin", "fix.ppf"]:
        raise Failure("files left: %r" % left)
    s.quit()


def no_display(s):
    """With no display to open the window on, the program says so and exits non-zero."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([s.program], cwd=s.scratch, env=env, capture_output=True, text=True,
                          timeout=WAIT, preexec_fn=die_with_test)
    if done.returncode == 0:
        raise Failure("exit status 0 with no display")
    if "no display" not in done.stderr:
        raise Failure("no message on stderr: %r" % done.stderr)


SCENARIOS = {"single": single_insert, "list": list_of_inserts, "keyboard": keyboard,
             "long_path": long_path, "long_line": long_line, "busy": busy, "tab_order": tab_order,
             "eight_bit": eight_bit, "incomplete": incomplete, "size_limit": size_limit,
             "no_display": no_display}


def scenario_main(scenarios, usage, prefix, without_display=()):
    """The command line of a scenario script: PROGRAM SCENARIO [--shots FOLDER]. Runs the
    scenario in a session and a scratch folder of its own: 0 when it passed, 1 when it
    failed (the folder then kept to look at), 77 when PROGRAM was not built."""
    args = sys.argv[1:]
    shots = None
    if "--shots" in args:
        at = args.index("--shots")
        shots = os.path.abspath(args[at + 1])
        del args[at : at + 2]
    if len(args) != 2 or args[1] not in scenarios:
        print(usage)
        return 2
    program, name = os.path.abspath(args[0]), args[1]
    if not os.access(program, os.X_OK):
        print("skipped: %s was not built" % program)
        return 77
    for tool in ("Xvfb", "xdotool", "import"):
        if shutil.which(tool) is None:
            print("%s is missing: run tools/install-deps" % tool)
            return 1
    scratch = tempfile.mkdtemp(prefix=prefix)
    session = Session(program, scratch, shots)
    try:
        if name not in without_display:
            session.start_display()
        scenarios[name](session)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print("FAILED (%s): %s" % (name, failure))
        print("scratch folder kept:", scratch)
        return 1
    finally:
        session.stop()
    shutil.rmtree(scratch, ignore_errors=True)
    print("passed:", name)
    return 0


if __name__ == "__main__":
    sys.exit(scenario_main(SCENARIOS, __doc__, "sectorsmith-gtk-", without_display=("no_display",)))
