#include "io/file_stream.h"

#include <cerrno>

#include <sys/stat.h>
#include <sys/types.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#if defined(_WIN32)

bool file_stream_is_regular(std::FILE* stream, std::int64_t* size)
{
    struct _stat64 status;
    if (_fstat64(_fileno(stream), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        return false;
    }
    if (size != nullptr) {
        *size = status.st_size;
    }
    return true;
}

std::int64_t file_stream_tell(std::FILE* stream)
{
    return _ftelli64(stream);
}

bool file_stream_seek(std::FILE* stream, std::int64_t offset, int origin)
{
    return _fseeki64(stream, offset, origin) == 0;
}

bool file_stream_is_sequential(std::FILE* stream)
{
    struct _stat64 status;
    const int descriptor = _fileno(stream);
    return descriptor >= 0 && _fstat64(descriptor, &status) == 0 && (status.st_mode & _S_IFMT) != _S_IFREG &&
           (status.st_mode & _S_IFMT) != _S_IFDIR;
}

std::size_t file_stream_read_unbuffered(std::FILE* stream, void* buffer, std::size_t count, int* error)
{
    *error = 0;
    const int descriptor = _fileno(stream);
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // _read takes an unsigned int and returns an int.
        const std::size_t left = count - done;
        const auto want = static_cast<unsigned int>(left < (1u << 30) ? left : (1u << 30));
        const int got = _read(descriptor, bytes + done, want);
        if (got < 0) {
            *error = file_stream_error();
            break;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void file_stream_use_binary_mode(std::FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

bool file_stream_reads_at_offsets(std::FILE*)
{
    return false;
}

std::size_t file_stream_read_at(std::FILE*, void*, std::size_t, std::int64_t, int* error)
{
    *error = ENOSYS;
    return 0;
}

#else

bool file_stream_is_regular(std::FILE* stream, std::int64_t* size)
{
    struct stat status;
    if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    // A failed check has returned by now, so the caller's value is then left untouched.
    if (size != nullptr) {
        *size = static_cast<std::int64_t>(status.st_size);
    }
    return true;
}

std::int64_t file_stream_tell(std::FILE* stream)
{
    return static_cast<std::int64_t>(ftello(stream));
}

bool file_stream_seek(std::FILE* stream, std::int64_t offset, int origin)
{
    return fseeko(stream, static_cast<off_t>(offset), origin) == 0;
}

bool file_stream_is_sequential(std::FILE* stream)
{
    struct stat status;
    const int descriptor = fileno(stream);
    return descriptor >= 0 && fstat(descriptor, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

namespace {

// Reads up to `count` bytes from the descriptor, going on after interrupted
// and short reads: at `offset` (pread, which leaves the descriptor's
// position alone) or, for a negative one, at its position.
std::size_t file_stream_read_descriptor(int descriptor, void* buffer, std::size_t count, std::int64_t offset,
                                        int* error)
{
    *error = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = offset < 0 ? read(descriptor, bytes + done, count - done)
                                       : pread(descriptor, bytes + done, count - done,
                                               static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = file_stream_error();
            break;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace

std::size_t file_stream_read_unbuffered(std::FILE* stream, void* buffer, std::size_t count, int* error)
{
    return file_stream_read_descriptor(fileno(stream), buffer, count, -1, error);
}

void file_stream_use_binary_mode(std::FILE*) {}

bool file_stream_reads_at_offsets(std::FILE* stream)
{
    return fileno(stream) >= 0 && file_stream_is_regular(stream, nullptr);
}

std::size_t file_stream_read_at(std::FILE* stream, void* buffer, std::size_t count, std::int64_t offset, int* error)
{
    return file_stream_read_descriptor(fileno(stream), buffer, count, offset, error);
}

#endif

std::size_t file_stream_read(std::FILE* stream, bool sequential, void* buffer, std::size_t count, int* error)
{
    if (sequential) {
        int failed = 0;
        const std::size_t got = file_stream_read_unbuffered(stream, buffer, count, &failed);
        if (failed != 0) {
            *error = failed;
        }
        return got;
    }
    const std::size_t got = std::fread(buffer, 1, count, stream);
    if (std::ferror(stream)) {
        *error = file_stream_error();
    }
    return got;
}

int file_stream_error()
{
    // Call this before any other library call, which could overwrite errno.
    return errno != 0 ? errno : EIO;
}

std::int64_t file_stream_size(std::FILE* file)
{
    if (!file_stream_is_regular(file, nullptr) || !file_stream_seek(file, 0, SEEK_END)) {
        return -1;
    }
    const std::int64_t size = file_stream_tell(file);
    // The stream is left at its start, wherever it stood before; a failed tell still gets this
    // rewind, and its -1 is then returned as the size.
    if (!file_stream_seek(file, 0, SEEK_SET)) {
        return -1;
    }
    return size;
}
