#!/usr/bin/env python3
"""The Linux window started with a project on its command line, under Xvfb: the list is
loaded as Load Project loads it, with its messages. Reuses window_test.py's session.

    project_at_start_test.py PROGRAM (loaded | missing)

Exits 77 (skipped) only when PROGRAM was not built.
"""
import os
import subprocess
import sys

import window_test as w


def start_with(s, folder, argument):
    s.app = subprocess.Popen([s.program, argument], cwd=folder, env=s.env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             preexec_fn=w.die_with_test)


def loaded(s):
    """A project named at start fills the list and the description: Create PPF at once
    writes every entry, with the project's description."""
    first, second = w.pattern(600, 3), w.pattern(3000, 13)
    for name, data in (("first.bin", first), ("second.bin", second)):
        with open(os.path.join(s.scratch, name), "wb") as f:
            f.write(data)
    with open(os.path.join(s.scratch, "game.ppj"), "wb") as f:
        f.write(w.project(b"from the start", [(b"first.bin", 1, 5), (b"second.bin", 2, 0x10)]))
    start_with(s, s.scratch, "game.ppj")
    s.main = s.wait_window("^" + w.MAIN_CAPTION + "$")
    w.create_and_check(s, "start.ppf",
                       w.header("from the start") + w.records(1, 5, first) + w.records(2, 16, second))
    s.quit(save_question=True)  # the list holds the project's entries


def missing(s):
    """A project that is not there: Load Project's "File ... not found!" box, then the
    dialog with an empty list, which Quit ends without a save question."""
    start_with(s, s.scratch, "nothing.ppj")
    box = s.wait_window("^sectorsmith$")
    s.key(box, "Return")
    s.wait_gone(box)
    s.main = s.wait_window("^" + w.MAIN_CAPTION + "$")
    s.quit(save_question=False)


SCENARIOS = {"loaded": loaded, "missing": missing}


if __name__ == "__main__":
    sys.exit(w.scenario_main(SCENARIOS, __doc__, "sectorsmith-start-"))
