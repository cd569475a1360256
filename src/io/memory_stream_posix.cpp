#include "io/memory_stream.h"

#include "io/file_stream.h"

namespace {

char s_oneByte[1] = {0};

} // namespace

std::FILE* memory_stream_open(const void* data, std::size_t size, int* error)
{
    // Read mode never writes through the pointer.
    std::FILE* stream = fmemopen(size != 0 ? const_cast<void*>(data) : s_oneByte, size, "rb");
    if (stream == nullptr && size == 0) {
        // POSIX lets a C library refuse a buffer of no bytes (glibc takes
        // one, macOS does not): a byte read to its end is the same empty
        // stream for every read.
        stream = fmemopen(s_oneByte, 1, "rb");
        if (stream != nullptr && std::fgetc(stream) == EOF) {
            std::fclose(stream);
            stream = nullptr;
        }
    }
    if (stream == nullptr) {
        *error = file_stream_error();
    }
    return stream;
}
