// POSIX runner: fork and execve, standard output through a pipe, optional
// resource limits set in the child. A cross build runs the tool through the
// same emulator that runs the tests.
#include "end_to_end/tool_runner.h"
#include "tool_location.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> child_environment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string inherited = *entry;
        const std::string name = inherited.substr(0, inherited.find('=') + 1);
        bool replaced = false;
        for (const auto& o : overrides) {
            replaced = replaced || o.compare(0, name.size(), name) == 0;
        }
        if (!replaced) {
            result.push_back(inherited);
        }
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

namespace {

void read_all(int fd, std::string* into)
{
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        into->append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
}

} // namespace

run_result run_program(const char* program, const std::filesystem::path& directory,
                       const std::vector<std::string>& args, const run_options& options)
{
    std::vector<std::string> storage;
    for (const char* const* word = glimbrel_tool_launcher; !options.hostProgram && *word != nullptr; ++word) {
        storage.emplace_back(*word);
    }
    storage.emplace_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers_to(storage);
    std::vector<std::string> overrides = options.environment;
    const bool emulated = !options.hostProgram && glimbrel_tool_launcher[0] != nullptr;
    if (emulated && options.addressSpaceLimit) {
        // qemu-user keeps the guest's memory inside its own reservation, which
        // an address-space limit on the qemu process does not bound; its
        // reserved guest address space does.
        overrides.push_back("QEMU_RESERVED_VA=" + std::to_string(*options.addressSpaceLimit));
    }
    std::vector<std::string> environment = child_environment(overrides);
    std::vector<char*> envp = pointers_to(environment);

    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {1000, {}, {}};
    }
    const char* stdout_path = options.stdoutPath ? options.stdoutPath->c_str() : nullptr;
    // Its read end is closed before the child exists, so the child's first
    // write to standard output meets a pipe with no reader.
    int broken_pipe[2] = {-1, -1};
    if (options.stdoutReaderGone) {
        if (pipe(broken_pipe) != 0) {
            ADD_FAILURE() << "pipe failed";
            return {1000, {}, {}};
        }
        close(broken_pipe[0]);
    }
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        if (options.closeStdout) {
            close(STDOUT_FILENO);
        } else if (options.stdoutReaderGone) {
            dup2(broken_pipe[1], STDOUT_FILENO);
            close(broken_pipe[1]);
        } else if (stdout_path != nullptr) {
            const int out_fd = open(stdout_path, O_WRONLY);
            if (out_fd < 0) {
                _exit(126);
            }
            dup2(out_fd, STDOUT_FILENO);
            close(out_fd);
        } else {
            dup2(out_pipe[1], STDOUT_FILENO);
        }
        dup2(err_pipe[1], STDERR_FILENO);
        if (options.closeStdin) {
            close(STDIN_FILENO);
        } else if (options.stdinDescriptor) {
            dup2(*options.stdinDescriptor, STDIN_FILENO);
        } else if (options.stdinData) {
            dup2(in_pipe[0], STDIN_FILENO);
        } else {
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, STDIN_FILENO);
        }
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        close(in_pipe[0]);
        close(in_pipe[1]);
        if (options.addressSpaceLimit && !emulated) {
            const auto value = static_cast<rlim_t>(*options.addressSpaceLimit);
            const rlimit limit{value, value};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.unprivileged && geteuid() == 0) {
            constexpr uid_t nobody = 65534;
            const gid_t group = options.memberOf ? static_cast<gid_t>(*options.memberOf) : nobody;
            if (setgroups(options.memberOf ? 1 : 0, &group) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
                _exit(125);
            }
        }
        if (options.fileSizeLimit) {
            const auto value = static_cast<rlim_t>(*options.fileSizeLimit);
            const rlimit limit{value, value};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.noCoreFile) {
            const rlimit limit{0, 0};
            setrlimit(RLIMIT_CORE, &limit);
        }
        // A test binary started in the background has SIGINT and SIGQUIT
        // ignored, this one ignores SIGPIPE (below), and an ignored signal
        // stays ignored across exec, as a blocked one stays blocked.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
            sigaction(signal_number, &default_action, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (options.stdoutReaderGone) {
        close(broken_pipe[1]);
    }
    // The tool may exit without reading all of standard input (a refused
    // extraction); the feeder's next write must then fail with EPIPE, not
    // kill the whole test program with SIGPIPE. The child above gets the
    // default action back.
    static const bool s_pipeSignalIgnored = [] {
        struct sigaction ignore_action {};
        ignore_action.sa_handler = SIG_IGN;
        return sigaction(SIGPIPE, &ignore_action, nullptr) == 0;
    }();
    static_cast<void>(s_pipeSignalIgnored);
    std::thread feeder([&] {
        if (options.stdinData) {
            const std::string& data = *options.stdinData;
            std::size_t sent = 0;
            while (sent < data.size()) {
                const ssize_t n = write(in_pipe[1], data.data() + sent, data.size() - sent);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
        }
        // The write end reports an error once no reader is left.
        while (options.stdinKeptOpen) {
            pollfd gone{in_pipe[1], 0, 0};
            if (poll(&gone, 1, -1) > 0 && (gone.revents & (POLLERR | POLLHUP)) != 0) {
                break;
            }
        }
        close(in_pipe[1]);
    });
    std::thread watcher;
    if (options.whileRunning) {
        watcher = std::thread(options.whileRunning, static_cast<int>(child));
    }
    run_result result{1000, {}, {}};
    std::thread error_reader(read_all, err_pipe[0], &result.err);
    read_all(out_pipe[0], &result.out);
    error_reader.join();
    feeder.join();
    if (watcher.joinable()) {
        watcher.join();
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.exitStatus = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                                          : 1000 + static_cast<std::uint32_t>(WTERMSIG(status));
    return result;
}
