// Process facilities of the end-to-end cases about signals, standard output
// and mount points (Linux): a signal sent the moment a file appears or first
// receives bytes (inotify), the signals that end a process as the kernel has
// them, standard output sent into a pipe, a file or a FIFO, and mounts that
// cannot outlive the test.
#pragma once

#include "end_to_end/tool_runner.h"
#include "tool_location.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// Sends `signal_number` to the tool running as `pid`. Natively that is
// kill(), as a user sends it. Under qemu-user it goes to the thread that runs
// the program instead: qemu has a helper thread of its own that leaves
// SIGSEGV, SIGILL and SIGFPE unblocked and crashes on any signal it is handed,
// and the kernel hands a kill() to it whenever the program's thread has the
// signal blocked (SIGILL and SIGFPE while the program blocks them, SIGSEGV
// in the moments qemu blocks every signal itself, around each change of
// signal state the program makes): qemu then dies of SIGSEGV before the
// program sees the signal. A signal for the thread waits until the
// thread takes it, and reaches the program as a kill() does natively.
inline void signal_tool(int pid, int signal_number)
{
    if (glimbrel_tool_launcher[0] != nullptr) {
        tgkill(pid, pid, signal_number);
    } else {
        kill(pid, signal_number);
    }
}

// Runs `run` with the calling thread, and so the processes it starts,
// allowed onto one CPU only (the first it may use), as `taskset` would:
// the tools then keep to one thread.
inline run_result on_one_cpu(const std::function<run_result()>& run)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    sched_getaffinity(0, sizeof all, &all);
    cpu_set_t one;
    CPU_ZERO(&one);
    std::size_t first = 0;
    while (first + 1 < CPU_SETSIZE && !CPU_ISSET(first, &all)) {
        ++first;
    }
    CPU_SET(first, &one);
    sched_setaffinity(0, sizeof one, &one);
    run_result result = run();
    sched_setaffinity(0, sizeof all, &all);
    return result;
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
                    signal_tool(pid, signal_number);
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

// An inotify descriptor watching the file `file` for writes, or -1.
inline int watch_modifications(const std::filesystem::path& file)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd >= 0 && inotify_add_watch(fd, file.c_str(), IN_MODIFY) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `signal_number` to `pid` at the first write to `file`, watched by
// `inotify_fd`, after which it holds at least `at_least` bytes (truncating
// it on opening is a write too). Gives up, returning false, once the process
// has ended without such a write.
inline bool signal_once_written(int inotify_fd, int pid, const std::filesystem::path& file, off_t at_least,
                                int signal_number)
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd ready{inotify_fd, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            static_cast<void>(read(inotify_fd, buffer, sizeof buffer));
            struct stat status;
            if (stat(file.c_str(), &status) == 0 && status.st_size >= at_least) {
                signal_tool(pid, signal_number);
                return true;
            }
            continue;
        }
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid) {
            return false;
        }
    }
}

// Every signal whose default action ends a process, found by raising each
// one at its default in a child of its own (SIGKILL aside, which nothing
// can catch): the kernel's table, not the tools'.
inline std::vector<int> signals_that_end_a_process()
{
    std::vector<int> found;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP) {
            continue;
        }
        const pid_t child = fork();
        if (child == 0) {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            struct sigaction default_action {};
            default_action.sa_handler = SIG_DFL;
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, signal_number);
            // The C library's own signals cannot be set.
            if (sigaction(signal_number, &default_action, nullptr) != 0 ||
                sigprocmask(SIG_UNBLOCK, &only, nullptr) != 0) {
                _exit(0);
            }
            raise(signal_number);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (WIFSIGNALED(status) && WTERMSIG(status) == signal_number) {
            found.push_back(signal_number);
        }
    }
    return found;
}

// The signals whose cleanup a case checks: every one that ends a process but
// SIGPIPE and SIGXFSZ, which the tools ignore so that a write fails instead;
// and in a sanitized build also the faults the sanitizer handles itself.
inline std::vector<int> cleanup_signals()
{
    std::vector<int> wanted;
    for (int signal_number : signals_that_end_a_process()) {
        const bool ignored = signal_number == SIGPIPE || signal_number == SIGXFSZ;
#if defined(GLIMBREL_SANITIZED)
        const bool sanitizer_own = signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE;
#else
        const bool sanitizer_own = false;
#endif
        if (!ignored && !sanitizer_own) {
            wanted.push_back(signal_number);
        }
    }
    return wanted;
}

// Whether `signals` holds at least those that ended a run without cleanup
// before every fatal signal got one, so that a reference that found nothing
// cannot make a case pass.
inline bool covers_the_usual_signals(const std::vector<int>& signals)
{
    for (int signal_number :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU}) {
        bool found = false;
        for (int in : signals) {
            found = found || in == signal_number;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Removes what a failed case left in `directory` under a name starting with
// `prefix`, so that the next case starts clean and shows its own outcome.
inline void remove_leftovers(const std::filesystem::path& directory, const std::string& prefix)
{
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            std::filesystem::remove(entry.path());
        }
    }
}

inline std::string signal_name(int signal_number)
{
    return std::to_string(signal_number) + " (" + strsignal(signal_number) + ")";
}

// Where a case sends a tool's standard output: the runner's pipe, or a
// regular file or a FIFO named "sink" in the case's directory.
enum class output_sink { pipe, file, fifo };

inline const char* output_sink_name(output_sink sink)
{
    return sink == output_sink::pipe ? "pipe" : sink == output_sink::file ? "file" : "FIFO";
}

struct sink_run {
    run_result result;
    std::string received; // what reached the sink
};

// Makes the sink in `directory`, calls `run` with standard output into it,
// and collects what arrived there.
inline sink_run run_into_sink(output_sink sink, const std::filesystem::path& directory,
                              const std::function<run_result(const run_options&)>& run)
{
    const std::filesystem::path path = directory / "sink";
    run_options options;
    int reader = -1;
    if (sink == output_sink::file) {
        std::ofstream(path, std::ios::binary).close();
        options.stdoutPath = path.string();
    } else if (sink == output_sink::fifo) {
        // Opened for reading first, so that the tool's opening for writing
        // finds a reader and does not wait.
        if (mkfifo(path.c_str(), 0600) != 0 || (reader = open(path.c_str(), O_RDONLY | O_NONBLOCK)) < 0) {
            return {{1000, {}, "cannot make the FIFO"}, {}};
        }
        options.stdoutPath = path.string();
    }
    sink_run outcome{run(options), {}};
    if (sink == output_sink::pipe) {
        outcome.received = outcome.result.out;
    } else if (sink == output_sink::file) {
        std::ifstream in(path, std::ios::binary);
        outcome.received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        // The tool has ended, so a read past what it wrote finds no writer.
        char chunk[4096];
        ssize_t n = 0;
        while ((n = read(reader, chunk, sizeof chunk)) > 0) {
            outcome.received.append(chunk, static_cast<std::size_t>(n));
        }
        close(reader);
    }
    return outcome;
}

// Puts this test process (and the tools it starts) in a mount namespace of
// its own, whose mounts propagate nowhere: whatever a case mounts is gone
// when the process ends, however it ends. False where that is not allowed
// (not root, a container without CAP_SYS_ADMIN).
inline bool enter_private_mount_namespace()
{
    static const bool s_entered =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return s_entered;
}

// A mount that is undone when it goes out of scope, a failed case's too.
struct scoped_mount {
    std::filesystem::path target;
    bool mounted = false;

    scoped_mount() = default;
    scoped_mount(const scoped_mount&) = delete;
    scoped_mount& operator=(const scoped_mount&) = delete;
    ~scoped_mount()
    {
        if (mounted) {
            umount2(target.c_str(), MNT_DETACH);
        }
    }
};

// `source` bind mounted onto the existing `target`, as a container's volume
// of one file is.
inline bool bind_mount(const std::filesystem::path& source, const std::filesystem::path& target, scoped_mount* guard)
{
    guard->target = target;
    guard->mounted = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    return guard->mounted;
}

// A small tmpfs on the directory `target`: another file system than the
// test directory's, whatever that is.
inline bool mount_tmpfs(const std::filesystem::path& target, scoped_mount* guard)
{
    guard->target = target;
    guard->mounted = mount("tmpfs", target.c_str(), "tmpfs", 0, "size=16m") == 0;
    return guard->mounted;
}
