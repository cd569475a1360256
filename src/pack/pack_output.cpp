#include "pack/pack_output.h"

#include "io/output_file.h"

#include <cerrno>
#include <cstdio>

pack_output_result pack_output_write(const std::uint8_t* bytes, std::size_t size, const char* path,
                                     pack_output_signals signals)
{
    pack_output_result result{pack_output_status::ok, 0, false};
    output_file output;
    errno = 0;
    const bool opened = signals == pack_output_signals::cleanup ? output_file_open(&output, path)
                                                                : output_file_open_without_signals(&output, path);
    result.standardOutput = output.standardOutput;
    if (!opened) {
        result.status = pack_output_status::open_failed;
        result.systemError = errno;
        return result;
    }
    // Unbuffered, the image goes to the kernel in one write from the image
    // buffer itself; buffered, stdio would hold back the last part (1024
    // bytes of a 1 MiB image) in a copy and write it at the close.
    std::setvbuf(output.stream, nullptr, _IONBF, 0);
    errno = 0;
    std::fwrite(bytes, size, 1, output.stream);
    const int write_error = errno;
    // A short write shows in the stream's error flag, which the commit checks
    // along with the close and the rename.
    if (!output_file_commit(&output)) {
        result.status = pack_output_status::write_failed;
        result.systemError = write_error != 0 ? write_error : errno;
    }
    return result;
}
