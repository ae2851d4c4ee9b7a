// A build's progress on the terminal: once a build has run for about a second, stderr
// shows the insert bytes done and their total on one line, redrawn in place. Nothing is
// shown when stderr is not a terminal or the program is quiet.
#pragma once

// Starts listening to the build; the total is the size of every insert the build will
// read (the list's entries, or current_insert alone when the list is empty).
void progress_start(bool quiet);
void progress_stop();

// Held while a message is printed: the progress line is rubbed out and not drawn again
// until the hold ends, so that the two never mix on the terminal.
struct progress_hold {
    progress_hold();
    ~progress_hold();
    progress_hold(const progress_hold&) = delete;
    progress_hold& operator=(const progress_hold&) = delete;
};
