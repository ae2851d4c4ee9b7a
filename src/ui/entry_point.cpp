// The program's entry point: run the dialog until it ends, then exit with status 0.
#include "ui/main_dialog.h"

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return run_sectorsmith();
}
#else
#include "common/file_io.h"

int main()
{
    // A window closed with its session, or a Ctrl+C in the terminal that started it,
    // leaves no half-written patch beside the target.
    remove_temporary_files_on_signals();
    return run_sectorsmith();
}
#endif
