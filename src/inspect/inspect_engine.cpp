/*
 * Drives the inspection of one image, of a whole dump, or of two images side by side, and turns
 * what goes wrong into a trouble, a system error and a message. An image is opened and placed at
 * its layout's offset; then header, payload and verdict run in that order on the same stream, and
 * a report is built from the scan result and the problem list. A dump goes from start through
 * repeated next calls to end, a comparison through one call and its report. The steps share the
 * image's stream position and its chunk buffer, so one image serves one of these passes at a time.
 */
#include "inspect/inspect_engine.h"

#include "inspect/inspect_report.h"
#include "io/file_stream.h"
#include "io/memory_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The text reports' name for a buffer given none; the JSON reports give null.
constexpr const char* s_bufferName = "(buffer)";

// Used by the text reports, where a name has to be printed; the JSON reports pass image->name on
// as it is, null included.
const char* inspect_engine_text_name(const inspect_engine_image* image)
{
    return image->name != nullptr ? image->name : s_bufferName;
}

// The whole message goes through inspect_report_text_name here, so callers put paths and names
// into it as they got them. `system_error` is 0 where no system call failed, as for a bad layout
// or an unsuitable program.
void inspect_engine_fail(inspect_engine_failure* failure, inspect_engine_trouble trouble, int system_error,
                         const std::string& message)
{
    failure->trouble = trouble;
    failure->systemError = system_error;
    failure->message = inspect_report_text_name(message);
}

void inspect_engine_read_failure(const inspect_engine_image* image, int error, inspect_engine_failure* failure)
{
    inspect_engine_fail(failure, inspect_engine_trouble::read, error,
                        "cannot read " + inspect_engine_image_words(image) + ": " + std::strerror(error));
}

// With no magic where the image was looked for, the header nearest to it
// elsewhere in the file: a regular file (or a buffer) is searched from its
// start; a pipe only in the header's bytes already read, which is all it
// holds of the file that can still be read. It costs nothing to an image
// whose magic is right.
void inspect_engine_header_elsewhere(const inspect_engine_image* image, const inspect_verdict_layout* layout,
                                     inspect_scan_result* scan)
{
    // `found` counts from the start of the file on both branches, the same scale as
    // layout->offset, so the two can be set side by side.
    const inspect_scan_source* source = &image->source;
    const std::uint64_t header_read =
        scan->facts.imageLength < boot_header_size ? scan->facts.imageLength : boot_header_size;
    // The magic's bit counts only when enough bytes for the header's fields were read. On a
    // shorter read a clear bit proves nothing, so the search goes ahead anyway.
    if (header_read >= boot_header_field_size && (scan->broken & BOOT_CHECK_MAGIC) == 0) {
        return;
    }
    std::uint64_t found = 0;
    if (source->regular) {
        // Going back layout->offset bytes from the start position makes the search count from the
        // file's beginning, which is also what lets layout->offset be handed over as the place to
        // skip.
        const std::int64_t file_start = source->start - static_cast<std::int64_t>(layout->offset);
        if (!file_stream_seek(source->stream, file_start, SEEK_SET) ||
            !inspect_dump_scan_nearest_header(source->stream, image->chunk, inspect_scan_chunk_size, layout->offset,
                                              &found)) {
            return;
        }
    } else {
        const auto count = static_cast<std::size_t>(header_read);
        // The search starts at 1 because index 0 is the place just found to hold no header. A
        // candidate must show 32 bytes, so a `count` of 32 or less yields none, and the result is
        // then `count` itself.
        const std::size_t at = inspect_dump_scan_find(scan->headerBytes, 1, count, count);
        if (at == count) {
            return;
        }
        // The index is relative to the image's offset: with an offset of 4096 and a header at
        // index 512, `found` is 4608.
        found = layout->offset + at;
    }
    scan->facts.headerElsewhereFound = true;
    scan->facts.headerElsewhere = found;
}

} // namespace

// Returns null when the options go together, else a fixed string the caller must not free. With
// both a slot size and a program given, the slot size is the one reported.
const char* inspect_engine_scan_misuse(std::uint64_t slot_size, bool program)
{
    if (slot_size != 0) {
        return "option '--slot-size' describes one slot, and '--scan' finds images wherever they stand: give one or "
               "the other";
    }
    if (program) {
        return "option '--elf' does not apply to '--scan': check one image against its program by its offset "
               "(--offset N --elf PROGRAM DUMP)";
    }
    return nullptr;
}

// A fill value needs a slot or a scan to apply to: with `slot_size` 0 and no scan it is refused,
// with a slot of 65536 or with a scan it is accepted. An option not given is no misuse.
const char* inspect_engine_fill_misuse(bool fill_given, std::uint64_t slot_size, bool scan)
{
    return fill_given && slot_size == 0 && !scan ? "option '--fill' only applies to '--slot-size' and '--scan'"
                                                 : nullptr;
}

const char* inspect_engine_compare_misuse(bool fill_given)
{
    return fill_given ? "option '--fill' does not apply to '--compare': the slot's bytes after the image are not "
                        "compared"
                      : nullptr;
}

// A null path selects the buffer in `input`. The image keeps pointers to the caller's path or
// name, not copies, so those strings must live as long as the image does.
bool inspect_engine_open(inspect_engine_image* image, const inspect_engine_input* input,
                         inspect_engine_failure* failure)
{
    *image = {};
    image->name = input->path != nullptr ? input->path : input->name;
    if (input->path == nullptr) {
        int error = 0;
        image->memory = true;
        image->source.path = input->name;
        image->source.stream = memory_stream_open(input->data, input->dataSize, &error);
        if (image->source.stream == nullptr) {
            // Running out of memory is told apart from other failures to open, so that a caller
            // acting on the trouble kind need not look at the error number.
            inspect_engine_fail(failure,
                                error == ENOMEM ? inspect_engine_trouble::memory : inspect_engine_trouble::open, error,
                                std::string("cannot read the buffer: ") + std::strerror(error));
            return false;
        }
        // A buffer is read as a regular file of its size: seeks, second
        // passes and the search for a header elsewhere all work on it.
        const std::int64_t position = file_stream_tell(image->source.stream);
        image->source.regular = true;
        // A failed tell gives a negative position, which is taken as 0, the start of the buffer.
        image->source.start = position > 0 ? position : 0;
        image->source.length = static_cast<std::int64_t>(input->dataSize);
    } else if (input->standardInput) {
        // No error comes back from this call, so standard input has no failure branch of its own;
        // trouble with it shows up at the first read.
        inspect_scan_open_standard_input(&image->source, input->path);
    } else if (const int error = inspect_scan_open(&image->source, input->path); error != 0) {
        inspect_engine_fail(failure, inspect_engine_trouble::open, error,
                            std::string("cannot open '") + input->path + "': " + std::strerror(error));
        return false;
    }
    // The scan of a dump keeps a header's first bytes from one read for the next.
    image->chunk = static_cast<std::uint8_t*>(std::malloc(inspect_scan_chunk_size + inspect_dump_scan_plausible_bytes));
    if (image->chunk == nullptr) {
        inspect_engine_fail(failure, inspect_engine_trouble::memory, ENOMEM, "out of memory");
        return false;
    }
    return true;
}

// A null chunk or a null buffer stream is passed over, so an image whose buffer could not be
// opened can be closed too.
void inspect_engine_close(inspect_engine_image* image)
{
    std::free(image->chunk);
    image->chunk = nullptr;
    if (image->memory && image->source.stream != nullptr) {
        std::fclose(image->source.stream);
        // Cleared before inspect_scan_close sees the source, so that the stream closed here is not
        // taken for one still open.
        image->source.stream = nullptr;
    }
    inspect_scan_close(&image->source);
}

// The words fit after "cannot read" and "does not fit in"; only a path is put in quotes. The
// buffer is tested first because its source.path is the name given by the caller, which may be
// null.
std::string inspect_engine_image_words(const inspect_engine_image* image)
{
    if (image->memory) {
        return "the buffer";
    }
    return image->source.standardInput ? std::string("standard input") : std::string("'") + image->source.path + "'";
}

// True only when the program was loaded. Each other outcome fills `failure` first, and `path` must
// not be null, as it goes into the messages.
bool inspect_engine_load_program(inspect_program_check* program, const char* path, inspect_engine_failure* failure)
{
    int error = 0;
    std::string problem;
    switch (inspect_program_load(program, path, &error, &problem)) {
    case inspect_program_trouble::none:
        return true;
    case inspect_program_trouble::open:
        inspect_engine_fail(failure, inspect_engine_trouble::open, error,
                            std::string("cannot open '") + path + "': " + std::strerror(error));
        break;
    case inspect_program_trouble::read:
        inspect_engine_fail(failure, inspect_engine_trouble::read, error,
                            std::string("cannot read '") + path + "': " + std::strerror(error));
        break;
    case inspect_program_trouble::memory:
        inspect_engine_fail(failure, inspect_engine_trouble::memory, ENOMEM, "out of memory");
        break;
    // The system error is 0 here: the file was read, and `problem` says why its content does not
    // serve.
    case inspect_program_trouble::not_a_program:
        inspect_engine_fail(failure, inspect_engine_trouble::program, 0,
                            std::string("'") + path +
                                "' is not a program the image can be checked against: " + problem);
        break;
    }
    return false;
}

// A negative `length` means the size is not known and is left out of the message. With an offset
// of 4096 and a length of 1024, the message says that offset 4096 is past the end and adds "(1024
// bytes)".
void inspect_engine_layout_failure(const inspect_engine_image* image, const inspect_verdict_layout* layout,
                                   bool offset_past_end, std::int64_t length, inspect_engine_failure* failure)
{
    const std::string size = length >= 0 ? " (" + std::to_string(length) + " bytes)" : std::string();
    if (offset_past_end) {
        inspect_engine_fail(failure, inspect_engine_trouble::layout, 0,
                            "offset " + std::to_string(layout->offset) + " is past the end of " +
                                inspect_engine_image_words(image) + size);
    } else {
        inspect_engine_fail(failure, inspect_engine_trouble::layout, 0,
                            "a slot of " + std::to_string(layout->slotSize) + " bytes from offset " +
                                std::to_string(layout->offset) + " does not fit in " +
                                inspect_engine_image_words(image) + size);
    }
}

// Must come before inspect_engine_header, which reads from where the stream stands;
// inspect_engine_check does not place the image itself.
bool inspect_engine_place(inspect_engine_image* image, const inspect_verdict_layout* layout,
                          inspect_engine_failure* failure)
{
    inspect_scan_placement placement;
    inspect_scan_place(&image->source, layout, image->chunk, &placement);
    // A read error is looked at first, since a placement cut short by one says nothing reliable
    // about where the file ends.
    if (placement.readError != 0) {
        inspect_engine_read_failure(image, placement.readError, failure);
        return false;
    }
    if (placement.offsetPastEnd || placement.slotPastEnd) {
        inspect_engine_layout_failure(image, layout, placement.offsetPastEnd, placement.available, failure);
        return false;
    }
    return true;
}

// False means there is no payload to go on to, not that the inspection failed:
// inspect_engine_check still asks for the verdict, which tells a read error from a broken header.
// The program's check starts here because it needs the header before the first payload byte.
bool inspect_engine_header(const inspect_engine_image* image, const inspect_verdict_layout* layout,
                           inspect_program_check* program, inspect_scan_result* scan)
{
    if (!inspect_scan_header(image->source.stream, scan, layout)) {
        return false;
    }
    if (program != nullptr) {
        inspect_program_start(program, &scan->header);
    }
    return true;
}

// The payload is read once, with the optional copy and the optional program check fed from the
// same pass. `copy` and `program` may each be null. The program's check is finished only after the
// last byte has gone by.
void inspect_engine_payload(const inspect_engine_image* image, inspect_program_check* program, inspect_extraction* copy,
                            inspect_scan_result* scan)
{
    inspect_scan_payload(image->source.stream, image->chunk, image->source.length, scan, copy, program);
    if (program != nullptr) {
        inspect_program_finish(program);
    }
}

// False means the image could not be judged; a broken image still returns true, with its faults in
// `problems`. Read errors and a slot cut short are sorted out first, so that missing bytes are not
// listed as damage.
bool inspect_engine_verdict(const inspect_engine_image* image, const inspect_verdict_layout* layout,
                            const inspect_program_check* program, inspect_scan_result* scan,
                            inspect_verdict_problems* problems, inspect_engine_failure* failure)
{
    if (scan->readError != 0) {
        inspect_engine_read_failure(image, scan->readError, failure);
        return false;
    }
    if (scan->slotCutShort) {
        // The -1 leaves the size out of the message, as none is at hand here.
        inspect_engine_layout_failure(image, layout, false, -1, failure);
        return false;
    }
    inspect_scan_hints(&image->source, image->chunk, scan);
    // Has to run before inspect_verdict_list, which is handed the facts this fills in.
    inspect_engine_header_elsewhere(image, layout, scan);
    inspect_verdict_list(scan->broken, &scan->check, &scan->header, &scan->facts, problems);
    if (program != nullptr) {
        inspect_program_list(program, &scan->header, &scan->facts, problems);
        // The facts keep a pointer to the caller's program, so it must outlive the reports made
        // from this scan.
        scan->facts.program = program;
    }
    return true;
}

// Runs the whole check without an extraction. The verdict is asked for even when the header step
// returned false, because that is where the reason gets reported.
bool inspect_engine_check(const inspect_engine_image* image, const inspect_verdict_layout* layout,
                          inspect_program_check* program, inspect_scan_result* scan, inspect_verdict_problems* problems,
                          inspect_engine_failure* failure)
{
    if (inspect_engine_header(image, layout, program, scan)) {
        inspect_engine_payload(image, program, nullptr, scan);
    }
    return inspect_engine_verdict(image, layout, program, scan, problems, failure);
}

std::string inspect_engine_report_text(const inspect_engine_image* image, const inspect_scan_result* scan,
                                       const inspect_verdict_problems* problems)
{
    return inspect_report_text(inspect_engine_text_name(image), &scan->header, &scan->facts, problems);
}

std::string inspect_engine_report_json(const inspect_engine_image* image, const inspect_scan_result* scan,
                                       const inspect_verdict_problems* problems)
{
    return inspect_report_json(image->name, &scan->header, &scan->facts, problems);
}

// The stream must already stand at `offset`, which is only used for counting. The scan reads
// through the image's chunk, so the image has to stay open, and its chunk unused by others, until
// the last region. `text` and `json` are appended to, and either may be null when that report is
// not wanted.
void inspect_engine_dump_start(inspect_engine_dump* dump, const inspect_engine_image* image, std::uint64_t offset,
                               std::uint8_t fill, bool fill_given, std::string* text, std::string* json)
{
    // Without a given fill, runs of 0xFF and runs of 0x00 both count as erased; with one, only
    // runs of that value do.
    inspect_dump_scan_init(&dump->scan, image->source.stream, image->chunk, inspect_scan_chunk_size, offset, fill,
                           !fill_given);
    dump->counts = {0, 0};
    dump->first = true;
    dump->offset = offset;
    dump->fill = fill;
    dump->fillGiven = fill_given;
    if (text != nullptr) {
        *text += inspect_dump_report_text_start(inspect_engine_text_name(image));
    }
    if (json != nullptr) {
        *json += inspect_dump_report_json_start(image->name);
    }
}

// False stands for both the end of the dump and a failed read; scan.readError is 0 in the first
// case, and otherwise inspect_engine_dump_failure reports it.
bool inspect_engine_dump_next(inspect_engine_dump* dump, std::string* text, std::string* json)
{
    inspect_dump_scan_region region;
    if (!inspect_dump_scan_next(&dump->scan, &region)) {
        return false;
    }
    // Stays empty for data and erased regions, which are passed to the reports with no problems.
    inspect_verdict_problems problems{};
    if (region.kind == inspect_dump_scan_kind::image) {
        inspect_dump_report_problems(&region, &problems);
        ++dump->counts.images;
        // An image is valid when it has no problem at all. One clean image and one with two
        // problems give 2 images and 1 valid.
        dump->counts.valid += problems.count == 0 ? 1 : 0;
    }
    if (text != nullptr) {
        *text += inspect_dump_report_text_region(&region, &problems);
    }
    if (json != nullptr) {
        *json += inspect_dump_report_json_region(&region, &problems, dump->first);
    }
    // Cleared after a region of whatever kind, since the JSON report lists them all and must know
    // which one opens the list.
    dump->first = false;
    return true;
}

void inspect_engine_dump_end(const inspect_engine_dump* dump, const inspect_engine_image* image, std::string* text,
                             std::string* json)
{
    if (text != nullptr) {
        *text += inspect_dump_report_text_end(&dump->counts);
    }
    if (json != nullptr) {
        *json += inspect_dump_report_json_end(image->name, &dump->counts, dump->offset, dump->fill, dump->fillGiven);
    }
}

// For use after inspect_engine_dump_next returned false with scan.readError set; with 0 there
// would be no error to name.
void inspect_engine_dump_failure(const inspect_engine_dump* dump, const inspect_engine_image* image,
                                 inspect_engine_failure* failure)
{
    inspect_engine_read_failure(image, dump->scan.readError, failure);
}

// A dump without a single image is not valid, although no image in it is broken: counts of 0 and 0
// give false, 2 and 2 true, 2 and 1 false.
bool inspect_engine_dump_valid(const inspect_engine_dump* dump)
{
    return dump->counts.images != 0 && dump->counts.valid == dump->counts.images;
}

// Both streams are read from where they stand, each through its own image's chunk, so both images
// must be in position beforehand. True means the comparison was carried out, not that the images
// are equal; that is in `result`.
bool inspect_engine_compare(const inspect_engine_image* image, const inspect_engine_image* other,
                            const inspect_verdict_layout* layout, const inspect_program_check* program,
                            inspect_compare_result* result, inspect_engine_failure* failure)
{
    // A regular file's length already shows that its slot is there; a pipe
    // shows it only by being read to the slot's end.
    const inspect_compare_side image_side = {image->source.stream, layout->slotSize, !image->source.regular};
    // The layout's slot belongs to the first image only, so this side has size 0 and no slot end
    // to prove.
    const inspect_compare_side other_side = {other->source.stream, 0, false};
    inspect_compare_images(&image_side, &other_side, image->chunk, other->chunk, result);
    // When both sides failed to read, the first image's error is the one reported. Read errors
    // come before the slot's being cut short, which would otherwise hide the cause.
    if (result->imageReadError != 0) {
        inspect_engine_read_failure(image, result->imageReadError, failure);
        return false;
    }
    if (result->otherReadError != 0) {
        inspect_engine_read_failure(other, result->otherReadError, failure);
        return false;
    }
    if (result->slotCutShort) {
        inspect_engine_layout_failure(image, layout, false, -1, failure);
        return false;
    }
    // With --elf, a payload offset is named by the program's section there,
    // the payload being the program's image from its lowest address.
    if (result->first.place == inspect_compare_place::payload && program != nullptr && program->path != nullptr) {
        // Only a difference in the payload has a section, because the program describes the
        // payload and not the header. A null program->path means that no program was given.
        result->first.section = inspect_program_section_at(program, result->first.offset);
    }
    return true;
}

std::string inspect_engine_compare_text(const inspect_engine_image* image, const inspect_engine_image* other,
                                        const inspect_compare_result* result)
{
    return inspect_compare_report_text(inspect_engine_text_name(image), inspect_engine_text_name(other), result);
}

std::string inspect_engine_compare_json(const inspect_engine_image* image, const inspect_engine_image* other,
                                        const inspect_compare_result* result)
{
    return inspect_compare_report_json(image->name, other->name, result);
}
