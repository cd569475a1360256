// Windows runner: CreateProcess with one command line, standard output through
// an anonymous pipe, standard input from NUL.
#include "end_to_end/tool_runner.h"
#include "tool_location.h"

#include <gtest/gtest.h>

#include <thread>

#include <windows.h>

namespace {

// The quoting that the C runtime's argument parser undoes: backslashes are
// literal except before a quote, so only those runs are doubled.
std::string quote_argument(const std::string& arg)
{
    // An empty argument has to be written as "", or it would vanish from the command line and
    // shift the ones after it.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        return arg;
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the pending backslashes are doubled and one more escapes the quote
        // itself: a\"b becomes a\\\"b inside the outer quotes. Before any other character they go
        // out unchanged.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Trailing backslashes now stand before the closing quote, so they are doubled to keep that
    // quote from being read as a literal one.
    quoted.append(2 * backslashes, '\\');
    quoted.push_back('"');
    return quoted;
}

// Reads until ReadFile fails, which happens once every write handle of the pipe is closed, and
// then closes the read handle it was given.
void read_all(HANDLE pipe, std::string* into)
{
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) {
        into->append(chunk, n);
    }
    CloseHandle(pipe);
}

} // namespace

run_result run_program(const char* program, const std::filesystem::path& directory,
                       const std::vector<std::string>& args, const run_options& options)
{
    // A case that relies on one of these options fails here instead of running without its effect.
    if (options.stdinData || options.addressSpaceLimit || options.fileSizeLimit || !options.environment.empty() ||
        options.hostProgram || options.unprivileged || options.stdoutPath || options.stdoutReaderGone ||
        options.closeStdin || options.closeStdout || options.whileRunning) {
        ADD_FAILURE() << "the Windows runner takes no stdin data, limits, environment, users or redirections";
        return {1000, {}, {}};
    }
    std::string command_line = quote_argument(program);
    for (const auto& arg : args) {
        command_line += ' ';
        command_line += quote_argument(arg);
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inheritable, 0) || !CreatePipe(&err_read, &err_write, &inheritable, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return {1000, {}, {}};
    }
    // The read ends stay with the parent; only the write ends and NUL are meant for the child.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_input =
        CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    const std::string working_directory = directory.string();
    // With no application name given, Windows takes the program from the first word of the command
    // line, which is why that path is quoted too.
    const BOOL started = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        working_directory.c_str(), &startup, &process);
    // The parent's own copies of the write ends must go, or the reads below would never see the
    // end of the output.
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(null_input);
    if (!started) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        ADD_FAILURE() << "CreateProcess failed for " << command_line << ": error " << GetLastError();
        return {1000, {}, {}};
    }

    run_result result{1000, {}, {}};
    // Both pipes are drained at once. A child blocked on a full standard error pipe would
    // otherwise never finish the standard output being read here.
    std::thread error_reader(read_all, err_read, &result.err);
    read_all(out_read, &result.out);
    error_reader.join();
    // The output can end before the process does, and until it has ended there is no final exit
    // code to fetch.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitStatus = code;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return result;
}
