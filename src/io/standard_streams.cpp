#include "io/standard_streams.h"

#include <csignal>
#include <cstdio>

#if !defined(_WIN32)
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)
void standard_streams_point_at_null(int fd)
{
    const int null_fd = open("/dev/null", O_RDWR);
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

void standard_streams_detach_from(const char* path)
{
#if defined(_WIN32)
    static_cast<void>(path);
#else
    struct stat output;
    struct stat file;
    if (fstat(STDOUT_FILENO, &output) == 0 && stat(path, &file) == 0 && S_ISREG(output.st_mode) &&
        output.st_dev == file.st_dev && output.st_ino == file.st_ino) {
        std::fflush(stdout);
        standard_streams_point_at_null(STDOUT_FILENO);
    }
#endif
}
