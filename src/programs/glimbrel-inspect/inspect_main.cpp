#include "programs/glimbrel-inspect/inspect_main.h"

#include "image/boot_header.h"
#include "inspect/inspect_engine.h"
#include "inspect/inspect_extraction.h"
#include "inspect/inspect_report.h"
#include "inspect/json_text.h"
#include "programs/glimbrel-inspect/inspect_options.h"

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
    inspect_engine_image image;    // stream null until opened
    inspect_extraction extraction; // stream null unless open and not yet committed
    bool stdoutFailed;             // a failed write to standard output has been reported
    inspect_program_check program; // with --elf: the program's file, null until read
    inspect_engine_image other;    // with --compare; stream null until opened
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

// A step of the engine that could not go on; returns the trouble status.
int inspect_fail(inspect_run* run, const inspect_engine_failure* failure)
{
    inspect_complain(run, failure->message);
    return inspect_status_trouble;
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

std::string inspect_target_name(const inspect_extraction* extraction)
{
    return extraction->standardOutput ? std::string("standard output") : std::string("'") + extraction->path + "'";
}

bool inspect_same_file(const char* a, const char* b)
{
    std::error_code ignored;
    return std::filesystem::equivalent(a, b, ignored);
}

// An image named on the command line: "-" is standard input.
bool inspect_open_named(inspect_run* run, inspect_engine_image* image, const char* path)
{
    const inspect_engine_input input = {path, inspect_options_is_dash(path), nullptr, 0, nullptr};
    inspect_engine_failure failure{};
    if (!inspect_engine_open(image, &input, &failure)) {
        inspect_fail(run, &failure);
        return false;
    }
    return true;
}

// Opens the image and reads the program --elf names. Returns false once the
// reason has been given.
bool inspect_prepare(const inspect_options* options, inspect_run* run)
{
    if (!inspect_open_named(run, &run->image, options->imagePath)) {
        return false;
    }
    // Standard input and output are never names to compare.
    if (options->extractPath != nullptr && !inspect_options_is_dash(options->imagePath) &&
        !inspect_options_is_dash(options->extractPath) && inspect_same_file(options->extractPath, options->imagePath)) {
        inspect_complain(run, std::string("refusing to extract over the image itself: '") + options->extractPath + "'");
        return false;
    }
    inspect_engine_failure failure{};
    if (options->elfPath != nullptr && !inspect_engine_load_program(&run->program, options->elfPath, &failure)) {
        inspect_fail(run, &failure);
        return false;
    }
    return true;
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

// Puts the image where the options say it is. Returns false once the reason
// has been given.
bool inspect_place(const inspect_options* options, inspect_run* run, inspect_verdict_layout* layout)
{
    *layout = inspect_layout_of(options);
    inspect_engine_failure failure{};
    if (!inspect_engine_place(&run->image, layout, &failure)) {
        inspect_fail(run, &failure);
        return false;
    }
    return true;
}

// A scan of the whole dump from the offset, its report written a piece at a
// time as the regions come, so that memory stays bounded whatever the dump
// holds.
int inspect_dump(const inspect_options* options, inspect_run* run)
{
    constexpr std::size_t piece = 64 * 1024;
    inspect_verdict_layout layout;
    if (!inspect_place(options, run, &layout)) {
        return inspect_status_trouble;
    }
    std::string out;
    std::string* text = options->json ? nullptr : &out;
    std::string* json = options->json ? &out : nullptr;
    inspect_engine_dump dump;
    inspect_engine_dump_start(&dump, &run->image, options->offset, options->fill, options->fillGiven, text, json);
    while (inspect_engine_dump_next(&dump, text, json)) {
        if (out.size() >= piece) {
            run->reportPrinted = true;
            if (!inspect_emit(run, stdout, out)) {
                run->stdoutFailed = true;
                return inspect_status_trouble;
            }
            out.clear();
        }
    }
    if (dump.scan.readError != 0) {
        // The regions before the failed read stand; the report ends there,
        // and in JSON the object closes with the error, so that a rig
        // still reads one whole object.
        inspect_engine_failure failure{};
        inspect_engine_dump_failure(&dump, &run->image, &failure);
        inspect_fail(run, &failure);
        if (options->json) {
            out += "],\"error\":" + json_text_string(run->lastMessage) +
                   ",\"status\":" + std::to_string(inspect_status_trouble) + "}\n";
        }
        run->reportPrinted = true;
        run->stdoutFailed = !inspect_emit(run, stdout, out);
        return inspect_status_trouble;
    }
    inspect_engine_dump_end(&dump, &run->image, text, json);
    run->reportPrinted = true;
    if (!inspect_emit(run, stdout, out)) {
        run->stdoutFailed = true;
        return inspect_status_trouble;
    }
    return inspect_engine_dump_valid(&dump) ? inspect_status_ok : inspect_status_invalid;
}

// One image, its report and the extraction, once the image is open. Leaves
// whatever is still open to the caller's cleanup.
int inspect_image(const inspect_options* options, inspect_run* run)
{
    const inspect_engine_image* image = &run->image;
    const inspect_scan_source* source = &image->source;
    inspect_extraction* extract = &run->extraction;
    extract->path = options->extractPath;
    // Any name of standard output's file is standard output, as "-" is.
    extract->standardOutput = extract->path != nullptr &&
                              (inspect_options_is_dash(extract->path) || output_file_is_standard_output(extract->path));
    bool two_passes = false;
    if (extract->path != nullptr) {
        const bool in_place = inspect_extraction_writes_in_place(extract);
        two_passes = in_place && source->regular;
        if (in_place && !source->regular && !options->force) {
            inspect_complain(run, "cannot check " + inspect_engine_image_words(image) + " before writing " +
                                      inspect_target_name(extract) +
                                      ": the image is not a regular file, so it cannot be read a second time (use "
                                      "--force to write while reading)");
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
    if (inspect_engine_header(image, &layout, program, &scan)) {
        if (extract->path != nullptr && !two_passes && !inspect_open_extraction(run, extract)) {
            return inspect_status_trouble;
        }
        inspect_engine_payload(image, program, extract->stream != nullptr ? extract : nullptr, &scan);
    }
    inspect_verdict_problems problems;
    inspect_engine_failure failure{};
    if (!inspect_engine_verdict(image, &layout, program, &scan, &problems, &failure)) {
        return inspect_fail(run, &failure);
    }
    // Every rule the checker found broken is a problem in the list, so an
    // empty list is the checker's verdict plus the host's length rule.
    const bool valid = problems.count == 0;
    const std::string report = options->json ? inspect_engine_report_json(image, &scan, &problems)
                                             : inspect_engine_report_text(image, &scan, &problems);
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
        const int seek_error = inspect_scan_rewind(&run->image.source);
        if (seek_error != 0) {
            inspect_complain(run, "cannot read " + inspect_engine_image_words(image) +
                                      " again: " + std::strerror(seek_error));
            return inspect_status_trouble;
        }
        if (!inspect_open_extraction(run, extract)) {
            return inspect_status_trouble;
        }
        inspect_scan_copy copy;
        inspect_scan_copy_checked(source->stream, image->chunk, &scan, extract, &copy);
        if (copy.readError != 0) {
            inspect_complain(run,
                             "cannot read " + inspect_engine_image_words(image) + ": " + std::strerror(copy.readError));
            return inspect_status_trouble;
        }
        if (copy.changed) {
            inspect_complain(run, inspect_engine_image_words(image) +
                                      " changed while being read: what was written to " + inspect_target_name(extract) +
                                      " is not what was checked");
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
    if (!inspect_open_named(run, &run->other, options->comparePath)) {
        return inspect_status_trouble;
    }
    inspect_verdict_layout layout;
    if (!inspect_place(options, run, &layout)) {
        return inspect_status_trouble;
    }
    inspect_compare_result result;
    inspect_engine_failure failure{};
    if (!inspect_engine_compare(&run->image, &run->other, &layout, &run->program, &result, &failure)) {
        return inspect_fail(run, &failure);
    }
    const std::string report = options->json ? inspect_engine_compare_json(&run->image, &run->other, &result)
                                             : inspect_engine_compare_text(&run->image, &run->other, &result);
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
    inspect_program_free(&run.program);
    inspect_engine_close(&run.image);
    inspect_engine_close(&run.other);
    // As coreutils' close_stdout: the close can still fail (a file system
    // that reports write errors only then), and then so does the run.
    if (!run.stdoutFailed && std::fclose(stdout) != 0) {
        inspect_complain_about_standard_output(&run, errno);
        status = inspect_status_trouble;
    }
    return status;
}
