// A clock for the progress line, on a thread of its own, so that the line moves while the
// build waits in one long call (the sync of a large patch) and reports nothing. Its lock
// keeps the line and the program's messages apart on the terminal.
#pragma once

// Calls tick every period_ms milliseconds, holding the lock, until ticker_stop; false
// when no thread could be started. Signals are blocked on that thread, so they reach the
// build's own thread, which holds them where it must.
bool ticker_start(void (*tick)(), int period_ms);
// Ends the calls and waits for the thread; nothing is called after it returns.
void ticker_stop();

void ticker_lock();
void ticker_unlock();
