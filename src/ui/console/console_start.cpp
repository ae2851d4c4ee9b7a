// The command line's start: standard descriptors, and the signals that would end the
// program in the middle of writing a file.
#include "ui/console/console_start.h"

#include <fcntl.h>

#include <cstdlib>

#include "common/file_io.h"

#ifdef _WIN32
#include <io.h>

static bool is_open(int fd)
{
    return _get_osfhandle(fd) >= 0;
}

static int open_null(int fd)
{
    return _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
}

static bool put_at(int opened, int fd)
{
    return opened == fd || (opened >= 0 && _dup2(opened, fd) == 0 && _close(opened) == 0);
}
#else
#include <unistd.h>

static bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

static int open_null(int fd)
{
    return open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

static bool put_at(int opened, int fd)
{
    // open takes the lowest free descriptor, which is this one.
    return opened == fd;
}
#endif

void prepare_console_process()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // Without the null device nothing can stand in; end before any file takes the slot.
        if (!is_open(fd) && !put_at(open_null(fd), fd))
            std::_Exit(1);
    }
    prepare_output_signals();
}
