// What the command line sets up before anything else, so that its files and messages
// land where they should whatever state it was started in.
#pragma once

// Opens /dev/null on whichever of descriptors 0, 1 and 2 are closed, so that no file
// the program opens takes the place of a standard stream; and prepares the signals that
// would end it mid-write (prepare_output_signals).
void prepare_console_process();
