#include "inspect/inspect_scan.h"

#include "io/file_stream.h"

#include <cerrno>
#include <cstring>

namespace {

// Reads up to `count` payload bytes, or to the end of the image, through
// `check` and into `copy` unless that is null; returns how many were read.
// `*read_error` receives the errno of a failed read.
std::uint64_t inspect_scan_pass_payload(std::FILE* file, std::uint8_t* chunk, std::uint64_t count,
                                        boot_check_context* check, inspect_extraction* copy, int* read_error)
{
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t left = count - done;
        const std::size_t want =
            left < inspect_scan_chunk_size ? static_cast<std::size_t>(left) : inspect_scan_chunk_size;
        const std::size_t got = std::fread(chunk, 1, want, file);
        if (std::ferror(file)) {
            *read_error = file_stream_error();
            break;
        }
        boot_check_update(check, chunk, got);
        if (copy != nullptr) {
            inspect_extraction_write(copy, chunk, got);
        }
        done += got;
        if (got < want) {
            break;
        }
    }
    return done;
}

void inspect_scan_measure(inspect_scan_source* source)
{
    std::int64_t size = 0;
    source->regular = file_stream_is_regular(source->stream, &size);
    source->start = 0;
    source->length = -1;
    if (source->regular) {
        const std::int64_t position = file_stream_tell(source->stream);
        source->start = position > 0 ? position : 0;
        source->length = size > source->start ? size - source->start : 0;
    }
}

} // namespace

int inspect_scan_open(inspect_scan_source* source, const char* path)
{
    source->path = path;
    source->standardInput = false;
    source->stream = std::fopen(path, "rb");
    if (source->stream == nullptr) {
        return file_stream_error();
    }
    inspect_scan_measure(source);
    return 0;
}

void inspect_scan_open_standard_input(inspect_scan_source* source, const char* path)
{
    source->path = path;
    source->standardInput = true;
    file_stream_use_binary_mode(stdin);
    source->stream = stdin;
    inspect_scan_measure(source);
}

void inspect_scan_close(inspect_scan_source* source)
{
    if (source->stream != nullptr && !source->standardInput) {
        std::fclose(source->stream);
    }
    source->stream = nullptr;
}

int inspect_scan_rewind(inspect_scan_source* source)
{
    return file_stream_seek(source->stream, source->start, SEEK_SET) ? 0 : file_stream_error();
}

bool inspect_scan_header(std::FILE* file, inspect_scan_result* scan)
{
    *scan = {};
    boot_check_init(&scan->check);
    const std::size_t header_read = std::fread(scan->headerBytes, 1, boot_header_size, file);
    if (std::ferror(file)) {
        scan->readError = file_stream_error();
        return false;
    }
    boot_check_update(&scan->check, scan->headerBytes, header_read);
    if (header_read < boot_header_size) {
        scan->broken = boot_check_finish(&scan->check, nullptr);
        scan->facts = {header_read, true, false, 0};
        return false;
    }
    boot_header_decode(scan->headerBytes, &scan->header);
    return true;
}

void inspect_scan_payload(std::FILE* file, std::uint8_t* chunk, std::int64_t measured, inspect_scan_result* scan,
                          inspect_extraction* copy)
{
    const std::uint64_t payload_size = scan->header.payloadSize;
    const std::uint64_t payload_read =
        inspect_scan_pass_payload(file, chunk, payload_size, &scan->check, copy, &scan->readError);
    if (scan->readError != 0) {
        return;
    }
    scan->broken = boot_check_finish(&scan->check, nullptr);

    std::uint64_t length = boot_header_size + payload_read;
    bool exact = true;
    if (payload_read == payload_size) {
        scan->facts.crcComputed = true;
        scan->facts.computedCrc = scan->check.crc;
        if (measured >= 0) {
            length = static_cast<std::uint64_t>(measured);
        } else if (std::fgetc(file) != EOF) {
            // A stream with more after the payload: one byte proves the
            // length wrong, and reading on could take forever (/dev/zero).
            length += 1;
            exact = false;
        } else if (std::ferror(file)) {
            scan->readError = file_stream_error();
            return;
        }
    }
    scan->facts.imageLength = length;
    scan->facts.imageLengthExact = exact;
}

void inspect_scan_copy_checked(std::FILE* file, std::uint8_t* chunk, const inspect_scan_result* first,
                               inspect_extraction* copy, inspect_scan_copy* result)
{
    *result = {false, 0};
    std::uint8_t header[boot_header_size];
    const std::size_t header_read = std::fread(header, 1, boot_header_size, file);
    if (std::ferror(file)) {
        result->readError = file_stream_error();
        return;
    }
    if (header_read < boot_header_size || std::memcmp(header, first->headerBytes, boot_header_size) != 0) {
        result->changed = true;
        return;
    }
    // A checker of its own over the bytes read again, rather than a CRC
    // accumulation beside it: the state to compare is then the first pass's
    // own, built by the same code on the same CRC path, and the equal headers
    // make it take the payload the same way.
    boot_check_context check;
    boot_check_init(&check);
    boot_check_update(&check, header, boot_header_size);
    inspect_scan_pass_payload(file, chunk, first->check.payloadFed, &check, copy, &result->readError);
    if (result->readError != 0) {
        return;
    }
    const std::uint32_t broken = boot_check_finish(&check, nullptr);
    result->changed =
        broken != first->broken || check.payloadFed != first->check.payloadFed || check.crc != first->check.crc;
}
