#include "standard_streams.h"

#include <csignal>

#if !defined(_WIN32)
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#endif

void standard_streams_secure()
{
#if !defined(_WIN32)
    // open returns the lowest free descriptor, so in this order each closed
    // one of 0, 1, 2 is filled in turn.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0 && null_fd != fd) {
                close(null_fd);
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
#endif
}
