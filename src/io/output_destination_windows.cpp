// The destination on Windows: names are taken as they stand (links are not
// followed), and a replacement is created so that the cleanup can remove it
// while it is open.
#include "io/output_destination.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

namespace {

// Shared for deletion, so that the signal handler can remove the file while
// it is still open; Windows then removes it when the process ends.
int output_destination_create_exclusive(const char* path)
{
    const HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // The errno the C runtime's own open sets for the same errors, so that
        // a caller's message names the cause (a missing folder, not a denial).
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS) {
            errno = EEXIST;
        } else if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) {
            errno = ENOENT;
        } else {
            errno = EACCES;
        }
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
    }
    return fd;
}

} // namespace

int output_destination_status_of(const char* path, output_destination_status* status)
{
    return _stat64(path, status);
}

bool output_destination_is_directory(const output_destination_status* status)
{
    return (status->st_mode & _S_IFMT) == _S_IFDIR;
}

bool output_destination_is_regular(const output_destination_status* status)
{
    return (status->st_mode & _S_IFMT) == _S_IFREG;
}

// Windows has no name that leads to standard output's file (CON and
// CONOUT$ open the console anew), and its status carries no inode to compare.
bool output_destination_is_standard_output(const output_destination_status*)
{
    return false;
}

int output_destination_process_id()
{
    return _getpid();
}

// Links are not followed on Windows; the name is replaced as it stands.
std::string output_destination_resolve_links(const char* path, bool* ok)
{
    *ok = true;
    return path;
}

bool output_destination_is_replaceable(const output_destination_status*, const std::string&)
{
    return true;
}

// Opening a read-only file for writing fails, so replacing it must fail too.
bool output_destination_may_write(const char* path)
{
    return _access(path, 2) == 0;
}

std::FILE* output_destination_create_temporary(const char* path, const output_destination_plan*)
{
    const int fd = output_destination_create_exclusive(path);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        _close(fd);
        _unlink(path);
        errno = error;
    }
    return stream;
}

bool output_destination_replace(const char* from, const char* to)
{
    // MoveFileEx with MOVEFILE_REPLACE_EXISTING underneath: std::rename
    // would refuse an existing destination on Windows.
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return !error;
}

std::FILE* output_destination_open_standard_output()
{
    const int fd = _dup(1);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        _close(fd);
        errno = error;
    }
    return stream;
}
