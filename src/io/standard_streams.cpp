/*
 * Fills closed descriptors 1 and 2 with the null device at startup on POSIX, and can later swap
 * descriptor 1 for it beneath stdout.
 */
#include "io/standard_streams.h"

#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)
void standard_streams_point_at_null(int fd)
{
    const int null_fd = open("/dev/null", O_RDWR);
    // With 0 open and 1 closed, open returns 1 itself, which must stay open; with 0 closed too, it
    // returns 0, which is copied to 1 and closed again.
    if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
    }
}
#endif

} // namespace

void standard_streams_secure()
{
#if !defined(_WIN32)
    for (int fd = 1; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            standard_streams_point_at_null(fd);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void standard_streams_drop_output()
{
#if defined(_WIN32)
    const int null_fd = _open("NUL", _O_WRONLY);
    if (null_fd >= 0) {
        _dup2(null_fd, 1);
        _close(null_fd);
    }
#else
    standard_streams_point_at_null(STDOUT_FILENO);
#endif
    // Only now: what the buffer holds goes to /dev/null, not into the product.
    std::fflush(stdout);
}
