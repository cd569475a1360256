// Starts the built glimbrel as a separate process, the way a shell or a build
// script would, and collects what such a caller sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct run_result {
    // The status as the caller receives it. POSIX: -1 from main arrives as 255.
    // Windows: the full 32-bit exit code, so -1 arrives as 0xFFFFFFFF.
    std::uint32_t exitStatus;
    std::string out; // standard output, byte for byte
    std::string err; // standard error, byte for byte
};

// Process limits and inputs that only the POSIX runner offers.
struct run_options {
    std::optional<std::string> stdinData;
    std::optional<std::uint64_t> addressSpaceLimit;
    std::optional<std::uint64_t> fileSizeLimit;
    std::vector<std::string> environment; // NAME=value, replacing any inherited NAME
    bool hostProgram = false;             // a program of the build host: never through the emulator
    // Run as the unprivileged user nobody when the tests run as root, so that
    // file permissions bind the tool as they bind a normal user; with
    // `memberOf`, nobody is also a member of that group.
    bool unprivileged = false;
    std::optional<std::uint32_t> memberOf;

    // Standard output opened for writing from this path instead of the pipe
    // (nothing is then collected), a pipe whose reader is already gone, or
    // descriptors 0 and 1 left closed.
    std::optional<std::string> stdoutPath;
    bool stdoutReaderGone = false;
    bool closeStdin = false;
    bool closeStdout = false;
    // Standard input from this open descriptor instead (the read end of a
    // pipe that several runs read one after the other); it stays open here.
    std::optional<int> stdinDescriptor;

    // Standard input kept open once `stdinData` is sent, until the tool has
    // closed it or ended: a tool that reads on blocks there for good, so a
    // case can act while the tool is known to be mid-way.
    bool stdinKeptOpen = false;
    // No core file, whatever the tests' limit is: a case that kills the tool
    // with a signal whose default dumps core leaves nothing behind.
    bool noCoreFile = false;

    // Called with the child's process id on a thread of its own right after
    // the fork, and joined before the child is waited for. The child starts
    // with every signal at its default and none blocked, whatever the tests
    // inherited.
    std::function<void(int pid)> whileRunning;
};

// Runs the tool in `directory` with `args` after the program name. On Windows
// the arguments are joined into one command line, quoted only where they hold
// blanks or quotes, so wildcards reach the tool's runtime as a user typed them.
run_result run_tool(const std::filesystem::path& directory, const std::vector<std::string>& args,
                    const run_options& options = {});

// The same for glimbrel-inspect.
run_result run_inspector(const std::filesystem::path& directory, const std::vector<std::string>& args,
                         const run_options& options = {});

// The same for any program, given by its path.
run_result run_program(const char* program, const std::filesystem::path& directory,
                       const std::vector<std::string>& args, const run_options& options = {});
