#include "io/memory_stream.h"

#include "io/file_stream.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

std::FILE* memory_stream_open(const void* data, std::size_t size, int* error)
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"gli", 0, path) == 0) {
        *error = EIO;
        return nullptr;
    }
    // Deleted when the last handle closes, whatever ends the process.
    const HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileW(path);
        *error = EIO;
        return nullptr;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t written = 0;
    while (written < size) {
        const std::size_t left = size - written;
        const DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD wrote = 0;
        if (!WriteFile(handle, bytes + written, want, &wrote, nullptr) || wrote == 0) {
            CloseHandle(handle);
            *error = EIO;
            return nullptr;
        }
        written += wrote;
    }
    LARGE_INTEGER start{};
    const int descriptor = SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)
                               ? _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY)
                               : -1;
    if (descriptor < 0) {
        CloseHandle(handle);
        *error = EIO;
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "rb");
    if (stream == nullptr) {
        *error = file_stream_error();
        _close(descriptor);
    }
    return stream;
}
