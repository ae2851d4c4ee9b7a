// The program's entry point: run the dialog until it ends, then exit with status 0.
#include "ui/main_dialog.h"

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return run_sectorsmith();
}
#else
int main()
{
    return run_sectorsmith();
}
#endif
