#include "inspect/inspect.h"

#include "image/boot_header.h"
#include "inspect/inspect_compare.h"
#include "inspect/inspect_dump_report.h"
#include "inspect/inspect_dump_scan.h"
#include "inspect/inspect_extraction.h"
#include "inspect/inspect_options.h"
#include "inspect/inspect_program.h"
#include "inspect/inspect_report.h"
#include "inspect/inspect_scan.h"
#include "inspect/inspect_verdict.h"
#include "inspect/json_text.h"
#include "io/file_stream.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// What a run holds until its one cleanup in inspect_main.
struct inspect_run {
    inspect_scan_source image;     // stream null until opened
    std::uint8_t* chunk;           // null until allocated
    inspect_extraction extraction; // stream null unless open and not yet committed
    bool stdoutFailed;             // a failed write to standard output has been reported
    inspect_program_check program; // with --elf: the program's file, null until read
    inspect_scan_source other;     // with --compare; stream null until opened
    std::uint8_t* otherChunk;      // null until allocated
    bool reportPrinted;            // the report (or help, or version) has been written
    std::string lastMessage;       // the last message given, as standard error has it
};

// Every message is one line; the names in it are escaped as the text report
// escapes them, so that a name cannot forge a line of its own.
// The message is kept for the JSON error object.
void inspect_complain(inspect_run* run, const std::string& message)
{
    run->lastMessage = inspect_report_text_name(message);
    std::fprintf(stderr, "%s: %s\n", inspect_options_program_name, run->lastMessage.c_str());
}

void inspect_complain_about_standard_output(inspect_run* run, int error)
{
    inspect_complain(run, std::string("cannot write standard output: ") + std::strerror(error));
}

// Writes and flushes at once, so that a failed write is known before anything
// else is decided: the report is what the run is for. A failure on standard
// error has nowhere to be reported and does not change the outcome.
bool inspect_emit(inspect_run* run, std::FILE* stream, const std::string& text)
{
    const bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
    if (!ok && stream == stdout) {
        inspect_complain_about_standard_output(run, errno);
        return false;
    }
    return true;
}

// How messages on standard error name the image and the target: the quoted
// path, or `standard_word` ("standard input", "standard output") for a
// standard stream.
std::string inspect_message_name(const char* path, bool standard, const char* standard_word)
{
    return standard ? std::string(standard_word) : std::string("'") + path + "'";
}

std::string inspect_image_name(const inspect_scan_source* image)
{
    return inspect_message_name(image->path, image->standardInput, "standard input");
}

std::string inspect_target_name(const inspect_extraction* extraction)
{
    return inspect_message_name(extraction->path, extraction->standardOutput, "standard output");
}

bool inspect_same_file(const char* a, const char* b)
{
    std::error_code ignored;
    return std::filesystem::equivalent(a, b, ignored);
}

// Reads the program --elf names; returns false once the reason has been
// given.
bool inspect_prepare_program(inspect_run* run, const char* path)
{
    inspect_program_check* program = &run->program;
    int error = 0;
    std::string problem;
    switch (inspect_program_load(program, path, &error, &problem)) {
    case inspect_program_trouble::none:
        return true;
    case inspect_program_trouble::open:
        inspect_complain(run, std::string("cannot open '") + path + "': " + std::strerror(error));
        break;
    case inspect_program_trouble::read:
        inspect_complain(run, std::string("cannot read '") + path + "': " + std::strerror(error));
        break;
    case inspect_program_trouble::memory:
        inspect_complain(run, "out of memory");
        break;
    case inspect_program_trouble::not_a_program:
        inspect_complain(run,
                         std::string("'") + path + "' is not a program the image can be checked against: " + problem);
        break;
    }
    return false;
}

// Opens the image and takes the chunk buffer. Returns false once the reason
// has been given.
bool inspect_prepare(const inspect_options* options, inspect_run* run)
{
    int open_error = 0;
    if (inspect_options_is_dash(options->imagePath)) {
        inspect_scan_open_standard_input(&run->image, options->imagePath);
    } else {
        open_error = inspect_scan_open(&run->image, options->imagePath);
    }
    if (open_error != 0) {
        inspect_complain(run, std::string("cannot open '") + options->imagePath + "': " + std::strerror(open_error));
        return false;
    }
    // Standard input and output are never names to compare.
    if (options->extractPath != nullptr && !inspect_options_is_dash(options->imagePath) &&
        !inspect_options_is_dash(options->extractPath) && inspect_same_file(options->extractPath, options->imagePath)) {
        inspect_complain(run, std::string("refusing to extract over the image itself: '") + options->extractPath + "'");
        return false;
    }
    // The scan of a dump keeps a header's first bytes from one read for the next.
    run->chunk = static_cast<std::uint8_t*>(std::malloc(inspect_scan_chunk_size + inspect_dump_scan_plausible_bytes));
    if (run->chunk == nullptr) {
        inspect_complain(run, "out of memory");
        return false;
    }
    return options->elfPath == nullptr || inspect_prepare_program(run, options->elfPath);
}

// Opens the target; returns false once the reason has been given.
bool inspect_open_extraction(inspect_run* run, inspect_extraction* extraction)
{
    const int error = inspect_extraction_open(extraction);
    if (error != 0) {
        inspect_complain(run,
                         std::string("cannot open '") + extraction->path + "' for writing: " + std::strerror(error));
        return false;
    }
    return true;
}

// Where the options say the image is.
inspect_verdict_layout inspect_layout_of(const inspect_options* options)
{
    inspect_verdict_layout layout;
    layout.offset = options->offset;
    layout.offsetGiven = options->offsetGiven;
    layout.slotSize = options->slotSize;
    layout.fill = options->fill;
    return layout;
}

// The misuse of a layout the image does not have room for; `length` is the
// image file's, -1 when unknown.
void inspect_complain_about_layout(inspect_run* run, const inspect_scan_source* image,
                                   const inspect_verdict_layout* layout, bool offset_past_end, std::int64_t length)
{
    const std::string size = length >= 0 ? " (" + std::to_string(length) + " bytes)" : std::string();
    if (offset_past_end) {
        inspect_complain(run, "offset " + std::to_string(layout->offset) + " is past the end of " +
                                  inspect_image_name(image) + size);
    } else {
        inspect_complain(run, "a slot of " + std::to_string(layout->slotSize) + " bytes from offset " +
                                  std::to_string(layout->offset) + " does not fit in " + inspect_image_name(image) +
                                  size);
    }
}

// Puts the image's stream where the options say the image is, at its
// offset and in its slot. Returns false once the reason has been given.
bool inspect_place(const inspect_options* options, inspect_run* run, inspect_verdict_layout* layout)
{
    *layout = inspect_layout_of(options);
    inspect_scan_placement placement;
    inspect_scan_place(&run->image, layout, run->chunk, &placement);
    if (placement.readError != 0) {
        inspect_complain(run,
                         "cannot read " + inspect_image_name(&run->image) + ": " + std::strerror(placement.readError));
        return false;
    }
    if (placement.offsetPastEnd || placement.slotPastEnd) {
        inspect_complain_about_layout(run, &run->image, layout, placement.offsetPastEnd, placement.available);
        return false;
    }
    return true;
}

// With no magic where the image was looked for, the header nearest to it
// elsewhere in the file: a regular file is searched from its start; a pipe only in the
// header's bytes already read, which is all it holds of the file that can
// still be read. It costs nothing to an image whose magic is right.
void inspect_header_elsewhere(const inspect_scan_source* image, const inspect_verdict_layout* layout,
                              std::uint8_t* chunk, inspect_scan_result* scan)
{
    const std::uint64_t header_read =
        scan->facts.imageLength < boot_header_size ? scan->facts.imageLength : boot_header_size;
    if (header_read >= boot_header_field_size && (scan->broken & BOOT_CHECK_MAGIC) == 0) {
        return;
    }
    std::uint64_t found = 0;
    if (image->regular) {
        const std::int64_t file_start = image->start - static_cast<std::int64_t>(layout->offset);
        if (!file_stream_seek(image->stream, file_start, SEEK_SET) ||
            !inspect_dump_scan_nearest_header(image->stream, chunk, inspect_scan_chunk_size, layout->offset, &found)) {
            return;
        }
    } else {
        const auto count = static_cast<std::size_t>(header_read);
        const std::size_t at = inspect_dump_scan_find(scan->headerBytes, 1, count, count);
        if (at == count) {
            return;
        }
        found = layout->offset + at;
    }
    scan->facts.headerElsewhereFound = true;
    scan->facts.headerElsewhere = found;
}

// A scan of the whole dump from the offset, its report written a piece at a
// time as the regions come, so that memory stays bounded whatever the dump
// holds.
int inspect_dump(const inspect_options* options, inspect_run* run)
{
    constexpr std::size_t piece = 64 * 1024;
    const inspect_scan_source* dump = &run->image;
    inspect_verdict_layout layout;
    if (!inspect_place(options, run, &layout)) {
        return inspect_status_trouble;
    }
    inspect_dump_scan scan;
    inspect_dump_scan_init(&scan, dump->stream, run->chunk, inspect_scan_chunk_size, options->offset, options->fill,
                           !options->fillGiven);
    std::string out = options->json ? inspect_dump_report_json_start(options->imagePath)
                                    : inspect_dump_report_text_start(options->imagePath);
    inspect_dump_report_counts counts{0, 0};
    inspect_dump_scan_region region;
    bool first = true;
    while (inspect_dump_scan_next(&scan, &region)) {
        inspect_verdict_problems problems{};
        if (region.kind == inspect_dump_scan_kind::image) {
            inspect_dump_report_problems(&region, &problems);
            ++counts.images;
            counts.valid += problems.count == 0 ? 1 : 0;
        }
        out += options->json ? inspect_dump_report_json_region(&region, &problems, first)
                             : inspect_dump_report_text_region(&region, &problems);
        first = false;
        if (out.size() >= piece) {
            run->reportPrinted = true;
            if (!inspect_emit(run, stdout, out)) {
                run->stdoutFailed = true;
                return inspect_status_trouble;
            }
            out.clear();
        }
    }
    if (scan.readError != 0) {
        // The regions before the failed read stand; the report ends there,
        // and in JSON the object closes with the error, so that a rig
        // still reads one whole object.
        inspect_complain(run, "cannot read " + inspect_image_name(dump) + ": " + std::strerror(scan.readError));
        if (options->json) {
            out += "],\"error\":" + json_text_string(run->lastMessage) +
                   ",\"status\":" + std::to_string(inspect_status_trouble) + "}\n";
        }
        run->reportPrinted = true;
        run->stdoutFailed = !inspect_emit(run, stdout, out);
        return inspect_status_trouble;
    }
    out += options->json ? inspect_dump_report_json_end(options->imagePath, &counts, options->offset, options->fill,
                                                        options->fillGiven)
                         : inspect_dump_report_text_end(&counts);
    run->reportPrinted = true;
    if (!inspect_emit(run, stdout, out)) {
        run->stdoutFailed = true;
        return inspect_status_trouble;
    }
    return counts.images != 0 && counts.valid == counts.images ? inspect_status_ok : inspect_status_invalid;
}

// One image, its report and the extraction, once the image is open. Leaves
// whatever is still open to the caller's cleanup.
int inspect_image(const inspect_options* options, inspect_run* run)
{
    const inspect_scan_source* image = &run->image;
    inspect_extraction* extract = &run->extraction;
    extract->path = options->extractPath;
    // Any name of standard output's file is standard output, as "-" is.
    extract->standardOutput = extract->path != nullptr &&
                              (inspect_options_is_dash(extract->path) || output_file_is_standard_output(extract->path));
    bool two_passes = false;
    if (extract->path != nullptr) {
        const bool in_place = inspect_extraction_writes_in_place(extract);
        two_passes = in_place && image->regular;
        if (in_place && !image->regular && !options->force) {
            inspect_complain(
                run, "cannot check " + inspect_image_name(image) + " before writing " + inspect_target_name(extract) +
                         ": the image is not a regular file, so it cannot be read a second time (use --force to write "
                         "while reading)");
            return inspect_status_trouble;
        }
    }
    std::FILE* report_stream = extract->standardOutput ? stderr : stdout;

    inspect_verdict_layout layout;
    if (!inspect_place(options, run, &layout)) {
        return inspect_status_trouble;
    }

    inspect_scan_result scan;
    inspect_program_check* program = options->elfPath != nullptr ? &run->program : nullptr;
    // In one pass the target is opened only once there is a payload to put
    // in it; in two, only once the image has been checked.
    if (inspect_scan_header(image->stream, &scan, &layout)) {
        if (extract->path != nullptr && !two_passes && !inspect_open_extraction(run, extract)) {
            return inspect_status_trouble;
        }
        if (program != nullptr) {
            inspect_program_start(program, &scan.header);
        }
        inspect_scan_payload(image->stream, run->chunk, image->length, &scan,
                             extract->stream != nullptr ? extract : nullptr, program);
        if (program != nullptr) {
            inspect_program_finish(program);
        }
    }
    if (scan.readError != 0) {
        inspect_complain(run, "cannot read " + inspect_image_name(image) + ": " + std::strerror(scan.readError));
        return inspect_status_trouble;
    }
    if (scan.slotCutShort) {
        inspect_complain_about_layout(run, image, &layout, false, -1);
        return inspect_status_trouble;
    }
    inspect_scan_hints(image, run->chunk, &scan);
    inspect_header_elsewhere(image, &layout, run->chunk, &scan);

    inspect_verdict_problems problems;
    inspect_verdict_list(scan.broken, &scan.check, &scan.header, &scan.facts, &problems);
    if (program != nullptr) {
        inspect_program_list(program, &scan.header, &scan.facts, &problems);
        scan.facts.program = program;
    }
    // Every rule the checker found broken is a problem in the list, so an
    // empty list is the checker's verdict plus the host's length rule.
    const bool valid = problems.count == 0;
    const std::string report = options->json
                                   ? inspect_report_json(options->imagePath, &scan.header, &scan.facts, &problems)
                                   : inspect_report_text(options->imagePath, &scan.header, &scan.facts, &problems);
    run->reportPrinted = true;
    if (!inspect_emit(run, report_stream, report)) {
        // A run that fails leaves the target as it was: the cleanup
        // discards it.
        run->stdoutFailed = true;
        return inspect_status_trouble;
    }
    const int verdict = valid ? inspect_status_ok : inspect_status_invalid;
    if (extract->path == nullptr) {
        return verdict;
    }
    if (scan.facts.imageLength < boot_header_size) {
        inspect_complain(run, "no payload to extract: the image is shorter than its header");
        return verdict;
    }
    if (!valid && !options->force) {
        inspect_complain(run, "refusing to extract from an invalid image (use --force to extract anyway)");
        return verdict;
    }
    if (two_passes) {
        const int seek_error = inspect_scan_rewind(&run->image);
        if (seek_error != 0) {
            inspect_complain(run, "cannot read " + inspect_image_name(image) + " again: " + std::strerror(seek_error));
            return inspect_status_trouble;
        }
        if (!inspect_open_extraction(run, extract)) {
            return inspect_status_trouble;
        }
        inspect_scan_copy copy;
        inspect_scan_copy_checked(image->stream, run->chunk, &scan, extract, &copy);
        if (copy.readError != 0) {
            inspect_complain(run, "cannot read " + inspect_image_name(image) + ": " + std::strerror(copy.readError));
            return inspect_status_trouble;
        }
        if (copy.changed) {
            inspect_complain(run, inspect_image_name(image) + " changed while being read: what was written to " +
                                      inspect_target_name(extract) + " is not what was checked");
            return inspect_status_trouble;
        }
    }
    const int commit_error = inspect_extraction_commit(extract);
    if (commit_error == 0) {
        return verdict;
    }
    if (extract->standardOutput) {
        run->stdoutFailed = true;
        inspect_complain_about_standard_output(run, commit_error);
    } else {
        inspect_complain(run, std::string("cannot write '") + extract->path + "': " + std::strerror(commit_error));
    }
    return inspect_status_trouble;
}

// --compare, once the image is open: the image placed as for its report,
// OTHER opened beside it, the two read through side by side and the
// outcome reported. Leaves whatever is still open to the caller's cleanup.
int inspect_compare(const inspect_options* options, inspect_run* run)
{
    const inspect_scan_source* image = &run->image;
    inspect_scan_source* other = &run->other;
    const char* other_path = options->comparePath;
    int open_error = 0;
    if (inspect_options_is_dash(other_path)) {
        inspect_scan_open_standard_input(other, other_path);
    } else {
        open_error = inspect_scan_open(other, other_path);
    }
    if (open_error != 0) {
        inspect_complain(run, std::string("cannot open '") + other_path + "': " + std::strerror(open_error));
        return inspect_status_trouble;
    }
    run->otherChunk = static_cast<std::uint8_t*>(std::malloc(inspect_scan_chunk_size));
    if (run->otherChunk == nullptr) {
        inspect_complain(run, "out of memory");
        return inspect_status_trouble;
    }
    inspect_verdict_layout layout;
    if (!inspect_place(options, run, &layout)) {
        return inspect_status_trouble;
    }

    // A regular file's length already shows that its slot is there; a pipe
    // shows it only by being read to the slot's end.
    const inspect_compare_side image_side = {image->stream, layout.slotSize, !image->regular};
    const inspect_compare_side other_side = {other->stream, 0, false};
    inspect_compare_result result;
    inspect_compare_images(&image_side, &other_side, run->chunk, run->otherChunk, &result);
    const int read_error = result.imageReadError != 0 ? result.imageReadError : result.otherReadError;
    if (read_error != 0) {
        const std::string name = result.imageReadError != 0 ? inspect_image_name(image) : inspect_image_name(other);
        inspect_complain(run, "cannot read " + name + ": " + std::strerror(read_error));
        return inspect_status_trouble;
    }
    if (result.slotCutShort) {
        inspect_complain_about_layout(run, image, &layout, false, -1);
        return inspect_status_trouble;
    }
    // With --elf, a payload offset is named by the program's section there,
    // the payload being the program's image from its lowest address.
    if (result.first.place == inspect_compare_place::payload && run->program.path != nullptr) {
        result.first.section = inspect_program_section_at(&run->program, result.first.offset);
    }
    const std::string report = options->json ? inspect_compare_report_json(options->imagePath, other_path, &result)
                                             : inspect_compare_report_text(options->imagePath, other_path, &result);
    run->reportPrinted = true;
    if (!inspect_emit(run, stdout, report)) {
        run->stdoutFailed = true;
        return inspect_status_trouble;
    }
    return result.differingBytes == 0 ? inspect_status_ok : inspect_status_invalid;
}

// With --json, a run that stops before its report still gives a reader one
// object, where the report would have gone: standard output, or standard
// error while standard output is the payload's. A report already written
// is the one object; a standard output that failed takes nothing more.
void inspect_report_trouble(const inspect_options* options, inspect_run* run)
{
    if (!options->json || run->reportPrinted || run->stdoutFailed) {
        return;
    }
    const char* target = options->extractPath;
    const bool payload_on_stdout = target != nullptr && target[0] != '\0' &&
                                   (inspect_options_is_dash(target) || output_file_is_standard_output(target));
    const std::string error = inspect_report_json_error(run->lastMessage, inspect_status_trouble);
    run->stdoutFailed = !inspect_emit(run, payload_on_stdout ? stderr : stdout, error);
}

} // namespace

int inspect_main(int argc, char** argv)
{
    inspect_run run{};
    int status = inspect_status_trouble;
    inspect_options options;
    std::string misuse;
    if (!inspect_options_parse(argc, argv, &options, &misuse)) {
        inspect_complain(&run, misuse);
        std::fputs(inspect_options_misuse_hint().c_str(), stderr);
    } else if (options.help || options.version) {
        run.reportPrinted = true;
        run.stdoutFailed =
            !inspect_emit(&run, stdout, options.help ? inspect_options_help_text() : inspect_options_version_text());
        status = run.stdoutFailed ? inspect_status_trouble : inspect_status_ok;
    } else if (inspect_prepare(&options, &run)) {
        status = options.scan                     ? inspect_dump(&options, &run)
                 : options.comparePath != nullptr ? inspect_compare(&options, &run)
                                                  : inspect_image(&options, &run);
    }
    if (status == inspect_status_trouble) {
        inspect_report_trouble(&options, &run);
    }
    // The one cleanup, wherever the run stopped: a target not committed is
    // left as it was, then the buffers and the images go.
    inspect_extraction_discard(&run.extraction);
    std::free(run.chunk);
    inspect_program_free(&run.program);
    std::free(run.otherChunk);
    inspect_scan_close(&run.image);
    inspect_scan_close(&run.other);
    // As coreutils' close_stdout: the close can still fail (a file system
    // that reports write errors only then), and then so does the run.
    if (!run.stdoutFailed && std::fclose(stdout) != 0) {
        inspect_complain_about_standard_output(&run, errno);
        status = inspect_status_trouble;
    }
    return status;
}
