// The program's entry point: run the dialog until it ends, then exit with status 0, or 1
// when no window could be opened. The first argument, when there is one, names a project
// to load at start (a double-click on a .ppj file starts the program so).
#include "ui/main_dialog.h"

#ifdef _WIN32
#include <stdlib.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // The C runtime's split of the command line, quotes and all, in the ANSI code page
    // that the program's A calls use.
    return run_sectorsmith(__argc > 1 ? __argv[1] : nullptr);
}
#else
#include "common/file_io.h"

int main(int argc, char** argv)
{
    // A window closed with its session, or a Ctrl+C in the terminal that started it,
    // leaves no half-written patch beside the target; a file-size limit is a failed write.
    prepare_output_signals();
    return run_sectorsmith(argc > 1 ? argv[1] : nullptr);
}
#endif
