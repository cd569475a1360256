// 64-bit file offsets on 32-bit POSIX hosts, so a payload over 2 GiB is
// measured as such instead of failing or wrapping.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "driver.h"

#include "crc32.h"

#include <csignal>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/types.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Growth start for input whose size is unknown; doubling from here keeps the
// number of reallocations near 15 even at the size limit.
constexpr std::size_t s_streamInitialCapacity = std::size_t{64} * 1024;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 36; // beyond every base
}

bool is_regular_file(std::FILE* file)
{
#if defined(_WIN32)
    struct _stat64 status;
    if (_fstat64(_fileno(file), &status) != 0) {
        return false;
    }
    return (status.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat status;
    if (fstat(fileno(file), &status) != 0) {
        return false;
    }
    return S_ISREG(status.st_mode);
#endif
}

int seek_file(std::FILE* file, std::int64_t offset, int origin)
{
#if defined(_WIN32)
    return _fseeki64(file, offset, origin);
#else
    return fseeko(file, static_cast<off_t>(offset), origin);
#endif
}

std::int64_t tell_file(std::FILE* file)
{
#if defined(_WIN32)
    return _ftelli64(file);
#else
    return static_cast<std::int64_t>(ftello(file));
#endif
}

#if defined(__linux__)
constexpr std::size_t s_hugePageSize = std::size_t{2} * 1024 * 1024;
#endif

// The image buffer. On Linux a large one is aligned to 2 MiB and offered to
// the kernel for transparent huge pages: filling a fresh 1 GiB buffer from the
// file otherwise takes 262144 page faults, which cost more than the read and
// the CRC together. The kernel may decline; the buffer works the same.
std::uint8_t* allocate_image(std::size_t size)
{
#if defined(__linux__)
    if (size >= s_hugePageSize) {
        const std::size_t rounded = (size + s_hugePageSize - 1) & ~(s_hugePageSize - 1);
        void* block = std::aligned_alloc(s_hugePageSize, rounded);
        if (block != nullptr) {
            madvise(block, rounded, MADV_HUGEPAGE);
        }
        return static_cast<std::uint8_t*>(block);
    }
#endif
    return static_cast<std::uint8_t*>(std::malloc(size));
}

payload_read_status read_known_size(std::FILE* file, std::int64_t size, image_buffer* image)
{
    if (size > max_payload_size) {
        return payload_read_status::too_large;
    }
    const auto payload_size = static_cast<std::size_t>(size);
    auto* bytes = allocate_image(boot_header_size + payload_size);
    if (bytes == nullptr) {
        return payload_read_status::out_of_memory;
    }
    // A file that shrank since it was measured delivers fewer bytes: that is
    // a read failure, never an image with a short or stale payload.
    if (payload_size > 0 && std::fread(bytes + boot_header_size, payload_size, 1, file) != 1) {
        std::free(bytes);
        return payload_read_status::read_error;
    }
    image->bytes = bytes;
    image->payloadSize = static_cast<std::int32_t>(size);
    return payload_read_status::ok;
}

payload_read_status read_to_end(std::FILE* file, image_buffer* image)
{
    constexpr auto capacity_limit = boot_header_size + static_cast<std::size_t>(max_payload_size);
    std::size_t capacity = boot_header_size + s_streamInitialCapacity;
    std::size_t used = boot_header_size;
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (bytes == nullptr) {
        return payload_read_status::out_of_memory;
    }
    for (;;) {
        if (used == capacity) {
            if (capacity == capacity_limit) {
                // Full at the limit: one more byte means the payload is too large.
                const int probe = std::fgetc(file);
                if (probe != EOF || std::ferror(file) != 0) {
                    std::free(bytes);
                    return probe != EOF ? payload_read_status::too_large : payload_read_status::read_error;
                }
                break;
            }
            const std::size_t grown = capacity > capacity_limit / 2 ? capacity_limit : capacity * 2;
            auto* larger = static_cast<std::uint8_t*>(std::realloc(bytes, grown));
            if (larger == nullptr) {
                std::free(bytes);
                return payload_read_status::out_of_memory;
            }
            bytes = larger;
            capacity = grown;
        }
        const std::size_t wanted = capacity - used;
        const std::size_t got = std::fread(bytes + used, 1, wanted, file);
        used += got;
        if (got < wanted) {
            if (std::ferror(file) != 0) {
                std::free(bytes);
                return payload_read_status::read_error;
            }
            break; // end of file
        }
    }
    image->bytes = bytes;
    image->payloadSize = static_cast<std::int32_t>(used - boot_header_size);
    return payload_read_status::ok;
}

// Returns false when writing or closing fails; fclose flushes, so a failure
// to get buffered bytes to the file shows there. The file is closed either way.
bool write_image(std::FILE* output, const image_buffer* image)
{
    const std::size_t total = boot_header_size + static_cast<std::size_t>(image->payloadSize);
    const bool written = std::fwrite(image->bytes, total, 1, output) == 1;
    return std::fclose(output) == 0 && written;
}

int report_read_failure(payload_read_status status, const char* input_path)
{
    switch (status) {
    case payload_read_status::too_large:
        std::printf("File too large: %s\r\n", input_path);
        break;
    case payload_read_status::out_of_memory:
        std::printf("Out of memory\r\n");
        break;
    case payload_read_status::read_error:
    case payload_read_status::ok:
        std::printf("Cannot read file: %s\r\n", input_path);
        break;
    }
    return -1;
}

} // namespace

std::uint32_t parse_load_address(const char* text)
{
    const char* p = text;
    while (is_space(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    // Saturating as soon as the magnitude leaves 32 bits keeps the
    // accumulator far from its own overflow, whatever the digit count.
    constexpr std::uint64_t limit = 0xFFFFFFFFu;
    std::uint64_t magnitude = 0;
    bool saturated = false;
    for (int digit = digit_value(*p); digit < base; digit = digit_value(*++p)) {
        if (!saturated) {
            magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
            saturated = magnitude > limit;
        }
    }
    if (saturated) {
        return 0xFFFFFFFFu;
    }
    const auto value = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

std::int64_t get_file_size(std::FILE* file)
{
    if (!is_regular_file(file) || seek_file(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const std::int64_t size = tell_file(file);
    if (seek_file(file, 0, SEEK_SET) != 0) {
        return -1;
    }
    return size;
}

payload_read_status read_payload(std::FILE* file, image_buffer* image)
{
    image->bytes = nullptr;
    image->payloadSize = 0;
    const std::int64_t size = get_file_size(file);
    return size >= 0 ? read_known_size(file, size, image) : read_to_end(file, image);
}

int glimbrel_main(int argc, char** argv)
{
    if (argc != 3) {
        std::printf("Usage: glimbrel <file patch> <load address> \r\n");
        return 0;
    }
    const char* input_path = argv[1];

    std::FILE* input = std::fopen(input_path, "rb");
    if (input == nullptr) {
        std::printf("Cannot open file: %s\r\n", input_path);
        return -1;
    }
    image_buffer image{};
    const payload_read_status read_status = read_payload(input, &image);
    // Closed before the output is opened, so the input may be a previous
    // boot_img_crc32.bin itself.
    std::fclose(input);
    if (read_status != payload_read_status::ok) {
        return report_read_failure(read_status, input_path);
    }

    boot_header header;
    boot_header_init(&header, parse_load_address(argv[2]), static_cast<std::uint32_t>(image.payloadSize));
    std::printf("loadAddress=%x\r\n", header.loadAddress);

    crc32_context crc;
    crc32_init(&crc);
    crc32_update(&crc, image.bytes + boot_header_size, image.payloadSize);
    crc32_finalize(&crc, &header.payloadCrc);
    boot_header_encode(&header, image.bytes);

#if defined(SIGXFSZ)
    // Past a file size limit POSIX kills the writer by default, which would
    // leave a truncated image behind with no message; ignored, the write
    // fails with EFBIG and is handled like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    std::FILE* output = std::fopen(output_file_name, "wb");
    if (output == nullptr) {
        std::printf("Cannot open file: %s\r\n", output_file_name);
        std::free(image.bytes);
        return -1;
    }
    const bool written = write_image(output, &image);
    std::free(image.bytes);
    if (!written) {
        // A truncated image must not be left where a flasher would take it.
        std::remove(output_file_name);
        std::printf("Cannot write file: %s\r\n", output_file_name);
        return -1;
    }
    std::printf("The new boot image has been generated!\n");
    return 0;
}
