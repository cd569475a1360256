#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "inspect/inspect.h"

#include "inspect/inspect_options.h"
#include "inspect/inspect_report.h"

#include "crc32/crc32.h"
#include "image/boot_header.h"
#include "io/file_stream.h"
#include "io/output_file.h"
#include "io/standard_streams.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Large enough that the CRC, not the call overhead, sets the pace.
constexpr std::size_t s_chunkSize = std::size_t{1} << 20;

void complain(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", inspect_options_program_name, message.c_str());
}

void complain_about_standard_output(int error)
{
    complain(std::string("cannot write standard output: ") + std::strerror(error));
}

// Writes and flushes at once, so that a failed write is known before anything
// else is decided: the report is what the run is for. A failure on standard
// error has nowhere to be reported and does not change the outcome.
bool emit(std::FILE* stream, const std::string& text)
{
    const bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
    if (!ok && stream == stdout) {
        complain_about_standard_output(errno);
        return false;
    }
    return true;
}

bool is_dash(const char* path)
{
    return path[0] == '-' && path[1] == '\0';
}

// The image: a named file, or standard input for "-".
struct image_source {
    const char* path; // as given
    std::FILE* stream;
    bool regular;        // a regular file, which a second pass can read again from `start`
    std::int64_t start;  // where the image begins in the stream: standard input may be past its start
    std::int64_t length; // bytes from `start` to the end of a regular file; -1 for pipes and devices
};

bool open_image(image_source* image, const char* path)
{
    image->path = path;
    if (is_dash(path)) {
        file_stream_use_binary_mode(stdin);
        image->stream = stdin;
    } else {
        image->stream = std::fopen(path, "rb");
        if (image->stream == nullptr) {
            return false;
        }
    }
    std::int64_t size = 0;
    image->regular = file_stream_is_regular(image->stream, &size);
    image->start = 0;
    image->length = -1;
    if (image->regular) {
        const std::int64_t position = file_stream_tell(image->stream);
        image->start = position > 0 ? position : 0;
        image->length = size > image->start ? size - image->start : 0;
    }
    return true;
}

void close_image(image_source* image)
{
    if (image->stream != stdin) {
        std::fclose(image->stream);
    }
}

// How messages on standard error name the image and the target.
std::string image_name(const char* path)
{
    return is_dash(path) ? std::string("standard input") : std::string("'") + path + "'";
}
std::string target_name(const char* path)
{
    return is_dash(path) ? std::string("standard output") : std::string("'") + path + "'";
}

// Where the payload goes. A regular file is replaced through a temporary
// file only once the extraction stands, so a refused or failed extraction
// leaves it as it was. Anything a rename would wrongly replace (standard
// output, a device, a FIFO, a file with several hard links) is written in
// place, and so is opened only once the image has passed every check.
struct extraction {
    const char* path;  // as given; "-" is standard output
    output_file file;  // unused for standard output
    std::FILE* stream; // where the payload is written, or null before it is opened
    int writeError;    // errno of the first failed write, 0 while none failed
};

bool open_extraction(extraction* extract)
{
    if (is_dash(extract->path)) {
        file_stream_use_binary_mode(stdout);
        extract->stream = stdout;
        return true;
    }
    standard_streams_detach_from(extract->path);
    if (!output_file_open(&extract->file, extract->path)) {
        complain(std::string("cannot open '") + extract->path + "' for writing: " + std::strerror(errno));
        return false;
    }
    extract->stream = extract->file.stream;
    return true;
}

void write_extraction(extraction* extract, const std::uint8_t* bytes, std::size_t count)
{
    if (extract->writeError == 0 && count > 0 && std::fwrite(bytes, 1, count, extract->stream) != count) {
        extract->writeError = errno != 0 ? errno : EIO;
    }
}

// Puts the payload under the target's name. Returns false, with the message
// given, when a write, the close or the rename failed.
bool commit_extraction(extraction* extract, bool* stdout_failed)
{
    extract->stream = nullptr;
    if (is_dash(extract->path)) {
        if (extract->writeError == 0 && std::fflush(stdout) != 0) {
            extract->writeError = errno;
        }
        *stdout_failed = extract->writeError != 0;
        if (*stdout_failed) {
            complain_about_standard_output(extract->writeError);
        }
        return !*stdout_failed;
    }
    const bool committed = output_file_commit(&extract->file);
    const int error = extract->writeError != 0 ? extract->writeError : errno;
    if (!committed) {
        complain(std::string("cannot write '") + extract->path + "': " + std::strerror(error));
    }
    return committed;
}

// Written in place, what was written stays.
void discard_extraction(extraction* extract)
{
    if (extract->stream != nullptr && !is_dash(extract->path)) {
        output_file_discard(&extract->file);
    }
    extract->stream = nullptr;
}

// What a pass over the image learned. The header bytes, the payload bytes
// read and their CRC are what a second pass must find again.
struct image_scan {
    std::uint8_t headerBytes[boot_header_size];
    boot_header header;
    boot_image_facts facts;
    std::uint64_t payloadRead; // payload bytes present, at most payloadSize
    std::uint32_t readCrc;     // the CRC over those bytes, with the zero fill
    bool readFailed;
    int readError; // errno of the failed read
};

// Reads the header; returns true when the whole header was there.
bool scan_header(std::FILE* file, image_scan* scan)
{
    const std::size_t header_read = std::fread(scan->headerBytes, 1, boot_header_size, file);
    if (std::ferror(file)) {
        scan->readFailed = true;
        scan->readError = errno;
        return false;
    }
    if (header_read < boot_header_size) {
        scan->facts = {header_read, true, false, 0};
        return false;
    }
    boot_header_decode(scan->headerBytes, &scan->header);
    return true;
}

// Reads up to `count` payload bytes, or to the end of the image, through
// `crc` and into `copy` unless that is null; returns how many were read.
std::uint64_t pass_payload(std::FILE* file, std::uint8_t* chunk, std::uint64_t count, crc32_context* crc,
                           extraction* copy)
{
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t left = count - done;
        const std::size_t want = left < s_chunkSize ? static_cast<std::size_t>(left) : s_chunkSize;
        const std::size_t got = std::fread(chunk, 1, want, file);
        if (std::ferror(file)) {
            break; // errno stays the read's for the caller's message
        }
        crc32_update(crc, chunk, static_cast<std::int32_t>(got));
        if (copy != nullptr) {
            write_extraction(copy, chunk, got);
        }
        done += got;
        if (got < want) {
            break;
        }
    }
    return done;
}

// After the header: the payload through the CRC (and into `copy`), then just
// enough further to know the length. `measured` is the length of a regular
// file, -1 for anything else, whose length is counted.
void scan_payload(std::FILE* file, std::uint8_t* chunk, std::int64_t measured, image_scan* scan, extraction* copy)
{
    crc32_context crc;
    crc32_init(&crc);
    const std::uint64_t payload_size = scan->header.payloadSize;
    const std::uint64_t payload_read = pass_payload(file, chunk, payload_size, &crc, copy);
    if (std::ferror(file)) {
        scan->readFailed = true;
        scan->readError = errno;
        return;
    }
    scan->payloadRead = payload_read;
    crc32_finalize(&crc, &scan->readCrc);

    std::uint64_t length = boot_header_size + payload_read;
    bool exact = true;
    if (payload_read == payload_size) {
        scan->facts.crcComputed = true;
        scan->facts.computedCrc = scan->readCrc;
        if (measured >= 0) {
            length = static_cast<std::uint64_t>(measured);
        } else if (std::fgetc(file) != EOF) {
            // A stream with more after the payload: one byte proves the
            // length wrong, and reading on could take forever (/dev/zero).
            length += 1;
            exact = false;
        } else if (std::ferror(file)) {
            scan->readFailed = true;
            scan->readError = errno;
            return;
        }
    }
    scan->facts.imageLength = length;
    scan->facts.imageLengthExact = exact;
}

enum class second_pass { same, changed, read_failed };

// The second pass for a target written in place: the header again, then
// exactly the payload bytes the first pass checked, into the target as they
// are read. Stops before writing anything when the header differs.
second_pass copy_checked_payload(std::FILE* file, std::uint8_t* chunk, const image_scan* first, extraction* copy,
                                 int* read_error)
{
    std::uint8_t header[boot_header_size];
    const std::size_t header_read = std::fread(header, 1, boot_header_size, file);
    if (!std::ferror(file)) {
        if (header_read < boot_header_size || std::memcmp(header, first->headerBytes, boot_header_size) != 0) {
            return second_pass::changed;
        }
        crc32_context crc;
        crc32_init(&crc);
        const std::uint64_t copied = pass_payload(file, chunk, first->payloadRead, &crc, copy);
        if (!std::ferror(file)) {
            std::uint32_t copied_crc = 0;
            crc32_finalize(&crc, &copied_crc);
            return copied == first->payloadRead && copied_crc == first->readCrc ? second_pass::same
                                                                                : second_pass::changed;
        }
    }
    *read_error = errno;
    return second_pass::read_failed;
}

bool same_file(const char* a, const char* b)
{
    std::error_code ignored;
    return std::filesystem::equivalent(a, b, ignored);
}

// One image, its report and the extraction, once the image is open.
int inspect_image(const inspect_options* options, image_source* image, std::uint8_t* chunk, bool* stdout_failed)
{
    std::FILE* file = image->stream;
    extraction extract{options->extractPath, {}, nullptr, 0};
    bool two_passes = false;
    if (extract.path != nullptr) {
        const bool in_place = is_dash(extract.path) || output_file_writes_in_place(extract.path);
        two_passes = in_place && image->regular;
        if (in_place && !image->regular && !options->force) {
            complain("cannot check " + image_name(image->path) + " before writing " + target_name(extract.path) +
                     ": the image is not a regular file, so it cannot be read a second time (use --force to write "
                     "while reading)");
            return inspect_status_trouble;
        }
    }
    std::FILE* report_stream = extract.path != nullptr && is_dash(extract.path) ? stderr : stdout;

    image_scan scan{};
    // In one pass the target is opened only once there is a payload to put
    // in it; in two, only once the image has been checked.
    if (scan_header(file, &scan)) {
        if (extract.path != nullptr && !two_passes && !open_extraction(&extract)) {
            return inspect_status_trouble;
        }
        scan_payload(file, chunk, image->length, &scan, extract.stream != nullptr ? &extract : nullptr);
    }
    if (scan.readFailed) {
        discard_extraction(&extract);
        complain("cannot read " + image_name(image->path) + ": " + std::strerror(scan.readError));
        return inspect_status_trouble;
    }

    boot_header_problems problems;
    boot_header_check_image(&scan.header, &scan.facts, &problems);
    const bool valid = problems.count == 0;
    const std::string report = options->json
                                   ? inspect_report_json(options->imagePath, &scan.header, &scan.facts, &problems)
                                   : inspect_report_text(options->imagePath, &scan.header, &scan.facts, &problems);
    if (!emit(report_stream, report)) {
        // A run that fails leaves the target as it was.
        *stdout_failed = true;
        discard_extraction(&extract);
        return inspect_status_trouble;
    }
    const int verdict = valid ? inspect_status_valid : inspect_status_invalid;
    if (extract.path == nullptr) {
        return verdict;
    }
    if (scan.facts.imageLength < boot_header_size) {
        complain("no payload to extract: the image is shorter than its header");
        return verdict;
    }
    if (!valid && !options->force) {
        discard_extraction(&extract);
        complain("refusing to extract from an invalid image (use --force to extract anyway)");
        return verdict;
    }
    if (two_passes) {
        if (!file_stream_seek(file, image->start, SEEK_SET)) {
            complain("cannot read " + image_name(image->path) + " again: " + std::strerror(errno));
            return inspect_status_trouble;
        }
        if (!open_extraction(&extract)) {
            return inspect_status_trouble;
        }
        int read_error = 0;
        const second_pass pass = copy_checked_payload(file, chunk, &scan, &extract, &read_error);
        if (pass != second_pass::same) {
            discard_extraction(&extract);
            if (pass == second_pass::read_failed) {
                complain("cannot read " + image_name(image->path) + ": " + std::strerror(read_error));
            } else {
                complain(image_name(image->path) + " changed while being read: what was written to " +
                         target_name(extract.path) + " is not what was checked");
            }
            return inspect_status_trouble;
        }
    }
    return commit_extraction(&extract, stdout_failed) ? verdict : inspect_status_trouble;
}

// Everything but the final close of standard output. Sets `*stdout_failed`
// once a failed write to standard output has been reported.
int inspect_run(int argc, char** argv, bool* stdout_failed)
{
    inspect_options options;
    std::string misuse;
    if (!inspect_options_parse(argc, argv, &options, &misuse)) {
        complain(misuse);
        std::fputs(inspect_options_misuse_hint().c_str(), stderr);
        return inspect_status_trouble;
    }
    if (options.help || options.version) {
        *stdout_failed = !emit(stdout, options.help ? inspect_options_help_text() : inspect_options_version_text());
        return *stdout_failed ? inspect_status_trouble : inspect_status_valid;
    }

    image_source image{};
    if (!open_image(&image, options.imagePath)) {
        complain(std::string("cannot open '") + options.imagePath + "': " + std::strerror(errno));
        return inspect_status_trouble;
    }
    // Standard input and output are never names to compare.
    if (options.extractPath != nullptr && !is_dash(options.imagePath) && !is_dash(options.extractPath) &&
        same_file(options.extractPath, options.imagePath)) {
        close_image(&image);
        complain(std::string("refusing to extract over the image itself: '") + options.extractPath + "'");
        return inspect_status_trouble;
    }
    auto* chunk = static_cast<std::uint8_t*>(std::malloc(s_chunkSize));
    if (chunk == nullptr) {
        close_image(&image);
        complain("out of memory");
        return inspect_status_trouble;
    }
    const int status = inspect_image(&options, &image, chunk, stdout_failed);
    std::free(chunk);
    close_image(&image);
    return status;
}

} // namespace

int inspect_main(int argc, char** argv)
{
    bool stdout_failed = false;
    int status = inspect_run(argc, argv, &stdout_failed);
    // As coreutils' close_stdout: the close can still fail (a file system
    // that reports write errors only then), and then so does the run.
    if (!stdout_failed && std::fclose(stdout) != 0) {
        complain_about_standard_output(errno);
        status = inspect_status_trouble;
    }
    return status;
}
