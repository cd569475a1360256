// 64-bit file offsets on 32-bit POSIX hosts, so a payload over 2 GiB is
// measured as such instead of failing or wrapping.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "glimbrel/driver.h"

#include "crc32/crc32.h"
#include "io/file_stream.h"
#include "io/output_file.h"
#include "io/standard_streams.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Growth start for input that holds more than its reported size (pipes and
// /proc files report none); doubling from here keeps the number of
// reallocations near 15 even at the size limit.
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

// Reads to end of file whatever size was reported: /proc files report 0 and
// sysfs files 4096 whatever they hold, and a file may grow or shrink while it
// is read. The payload is what the reads deliver, as cat would copy it. A
// reported size only sets the first allocation, so a regular file is read
// into a buffer of its own size, and the end is confirmed by one more read
// that returns nothing.
payload_read_status read_to_end(std::FILE* file, std::int64_t reported_size, image_buffer* image)
{
    if (reported_size > max_payload_size) {
        return payload_read_status::too_large;
    }
    constexpr auto capacity_limit = boot_header_size + static_cast<std::size_t>(max_payload_size);
    std::size_t capacity = boot_header_size + static_cast<std::size_t>(reported_size);
    std::size_t used = boot_header_size;
    auto* bytes = allocate_image(capacity);
    if (bytes == nullptr) {
        return payload_read_status::out_of_memory;
    }
    payload_read_status status = payload_read_status::ok;
    for (;;) {
        if (used < capacity) {
            const std::size_t wanted = capacity - used;
            const std::size_t got = std::fread(bytes + used, 1, wanted, file);
            used += got;
            if (got == wanted) {
                continue;
            }
            if (std::ferror(file) != 0) {
                status = payload_read_status::read_error;
            }
            break; // end of file
        }
        // The buffer is full: one byte tells whether there is more.
        const int next = std::fgetc(file);
        if (next == EOF) {
            if (std::ferror(file) != 0) {
                status = payload_read_status::read_error;
            }
            break;
        }
        if (capacity == capacity_limit) {
            status = payload_read_status::too_large;
            break;
        }
        std::size_t grown = capacity * 2;
        if (capacity - boot_header_size < s_streamInitialCapacity) {
            grown = boot_header_size + s_streamInitialCapacity;
        } else if (capacity > capacity_limit / 2) {
            grown = capacity_limit;
        }
        auto* larger = static_cast<std::uint8_t*>(std::realloc(bytes, grown));
        if (larger == nullptr) {
            status = payload_read_status::out_of_memory;
            break;
        }
        bytes = larger;
        capacity = grown;
        bytes[used++] = static_cast<std::uint8_t>(next);
    }
    if (status != payload_read_status::ok) {
        std::free(bytes);
        return status;
    }
    image->bytes = bytes;
    image->payloadSize = static_cast<std::int32_t>(used - boot_header_size);
    return payload_read_status::ok;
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

payload_read_status read_payload(std::FILE* file, image_buffer* image)
{
    image->bytes = nullptr;
    image->payloadSize = 0;
    const std::int64_t size = get_file_size(file);
    return read_to_end(file, size >= 0 ? size : 0, image);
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

    standard_streams_detach_from(output_file_name);
    output_file output;
    if (!output_file_open(&output, output_file_name)) {
        std::printf("Cannot open file: %s\r\n", output_file_name);
        std::free(image.bytes);
        return -1;
    }
    const std::size_t image_size = boot_header_size + static_cast<std::size_t>(image.payloadSize);
    std::fwrite(image.bytes, image_size, 1, output.stream);
    std::free(image.bytes);
    // A short write shows in the stream's error flag, which the commit checks
    // along with the close and the rename.
    if (!output_file_commit(&output)) {
        std::printf("Cannot write file: %s\r\n", output_file_name);
        return -1;
    }
    std::printf("The new boot image has been generated!\n");
    return 0;
}
