// An anonymous scratch file for tests that feed a module a FILE*.
#pragma once

#include <cstdio>

#if defined(_WIN32)
#include <atomic>
#include <filesystem>
#include <process.h>
#include <string>
#endif

// A new empty file opened for update in binary mode, removed when closed;
// null when it cannot be made.
inline std::FILE* temporary_file()
{
#if defined(_WIN32)
    // The C runtime's tmpfile() picks its names without regard to other
    // processes, so test programs run side by side take each other's and
    // get null. A name of this process's own, and "D" (delete on close),
    // give the same file without the race.
    static std::atomic<unsigned> s_made{0};
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) {
        return nullptr;
    }
    const std::string name =
        "glimbrel-test-" + std::to_string(_getpid()) + "-" + std::to_string(s_made.fetch_add(1)) + ".tmp";
    return std::fopen((folder / name).string().c_str(), "w+bD");
#else
    return std::tmpfile();
#endif
}
