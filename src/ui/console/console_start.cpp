// The command line's start: standard descriptors, the file-size signal and the removal
// of temporary files on signals.
#include "ui/console/console_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "common/file_io.h"

void prepare_console_process()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        // open takes the lowest free descriptor, which is this one.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            // Without /dev/null nothing can stand in; end before any file takes the slot.
            _exit(1);
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
    remove_temporary_files_on_signals();
}
