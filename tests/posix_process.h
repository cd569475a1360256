// POSIX-only helpers for end-to-end cases about processes and descriptors: a
// signal sent the moment a file appears (the window in which a tool holds a
// temporary file), and a run with standard descriptors a caller set up by hand.
#pragma once

#include "tool_location.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

// Watches `directory` from construction on; signal_on_create() then sends
// `signal_number` to the process as soon as a file whose name starts with
// `prefix` is created there. The watch is set up before the tool starts, so
// the creation cannot be missed.
struct creation_signaller {
    int inotifyFd = -1;
    std::string prefix;
    int signalNumber = 0;
    bool sent = false;
};

inline void creation_signaller_start(creation_signaller* s, const std::filesystem::path& directory,
                                     const std::string& prefix, int signal_number)
{
    s->inotifyFd = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(s->inotifyFd, 0) << std::strerror(errno);
    ASSERT_GE(inotify_add_watch(s->inotifyFd, directory.c_str(), IN_CREATE), 0) << std::strerror(errno);
    s->prefix = prefix;
    s->signalNumber = signal_number;
}

// Waits up to a minute for the creation, then signals `pid`.
inline void creation_signaller_wait(creation_signaller* s, int pid)
{
    alignas(inotify_event) char events[4096];
    pollfd watch{s->inotifyFd, POLLIN, 0};
    while (!s->sent && poll(&watch, 1, 60000) > 0) {
        const ssize_t length = read(s->inotifyFd, events, sizeof events);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && std::string(event->name).rfind(s->prefix, 0) == 0 && !s->sent) {
                kill(pid, s->signalNumber);
                s->sent = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(s->inotifyFd);
}

// Runs `program` (through the build's emulator, if any) in `directory` with
// descriptors 0, 1 and 2 taken from `fds`; -1 leaves that descriptor closed.
// Returns the wait status.
inline int run_with_descriptors(const char* program, const std::filesystem::path& directory,
                                const std::vector<std::string>& args, const int (&fds)[3])
{
    std::vector<std::string> words;
    for (const char* const* word = glimbrel_tool_launcher; *word != nullptr; ++word) {
        words.emplace_back(*word);
    }
    words.emplace_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        // Above 2 first, so that moving one into place cannot clobber another.
        int moved[3];
        for (int i = 0; i < 3; ++i) {
            moved[i] = fds[i] < 0 ? -1 : fcntl(fds[i], F_DUPFD, 10);
        }
        for (int i = 0; i < 3; ++i) {
            if (moved[i] < 0) {
                close(i);
            } else {
                dup2(moved[i], i);
                close(moved[i]);
            }
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}
