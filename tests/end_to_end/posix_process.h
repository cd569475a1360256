// A signal sent the moment a file appears, for end-to-end cases about the
// window in which a tool holds a temporary file (Linux: inotify).
#pragma once

#include <csignal>
#include <filesystem>
#include <string>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// An inotify descriptor watching `directory` for new names, or -1. Set it up
// before the process starts, so that no creation can be missed.
inline int watch_creations(const std::filesystem::path& directory)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd >= 0 && inotify_add_watch(fd, directory.c_str(), IN_CREATE) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `signal_number` to `pid` the moment a name starting with `prefix`
// appears where `inotify_fd` watches. Gives up, returning false, once the
// process has ended without creating one.
inline bool signal_on_create(int inotify_fd, int pid, const std::string& prefix, int signal_number)
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd ready{inotify_fd, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            const ssize_t length = read(inotify_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) {
                    kill(pid, signal_number);
                    return true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            continue;
        }
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid) {
            return false;
        }
    }
}
