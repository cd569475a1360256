// The library's inspector: glimbrel_inspect, glimbrel_scan and
// glimbrel_compare run the inspector's engine as glimbrel-inspect runs it
// (the same steps, the same failures in the same words), and the report
// handle keeps what the accessors give out (the JSON and text reports, the
// header words, the problems, the hints), made once when the call ends so
// that a report shares nothing with another and needs no lock.
#include "glimbrel/glimbrel.h"

#include "boot_check/boot_check.h"
#include "image/boot_header.h"
#include "inspect/inspect_engine.h"
#include "inspect/inspect_hint.h"
#include "inspect/inspect_report.h"
#include "library/library_error.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Owns copies of the problem's strings, because the scan and verdict they come from are freed
// before the call returns, while glimbrel_report_problem gives out pointers into this record for
// the report's whole life.
struct glimbrel_report_problem_record {
    std::string check;
    glimbrel_u32 rule;
    glimbrel_u64 expected;
    glimbrel_u64 found;
    std::string message;
};

// Filled completely before the caller sees it; the accessors take it as const, so the pointers
// they return stay good until glimbrel_report_free. The image path sets every member. A scan or a
// comparison sets valid, json and text and leaves the rest at the zeros and empty containers
// make_unique gives, so the header, problem and hint accessors answer "none" for them.
struct glimbrel_report {
    int valid;
    std::string json; // without the newline the program ends it with
    std::string text;
    // Guards `fields`: the words are copied even from an image too short for a header, and
    // glimbrel_report_field refuses to give them out while this is false.
    bool headerWhole; // an image report whose image holds a whole header
    // In the order of boot_header_fields, which the values of glimbrel_field index directly;
    // reordering that table would change what callers read.
    glimbrel_u32 fields[boot_header_field_count];
    glimbrel_u32 rules;
    std::vector<glimbrel_report_problem_record> problems;
    std::vector<std::string> hints;
    // Tells "no hint" apart from a text, since the std::string beside it cannot be null; the
    // accessor returns null while this is false.
    bool hasCrcHint;
    std::string crcHint;
};

namespace {

// The largest offset the program's --offset takes: a file position.
constexpr glimbrel_u64 s_largestOffset = static_cast<glimbrel_u64>(INT64_MAX);

// Turns an engine failure into the library's status, keeping the engine's message and system error
// as they are. A trouble without a case of its own below ends as GLIMBREL_ERROR_FILE.
glimbrel_status library_inspect_engine_fail(glimbrel_error* error, const inspect_engine_failure* failure)
{
    glimbrel_status status = GLIMBREL_ERROR_FILE;
    switch (failure->trouble) {
    case inspect_engine_trouble::open:
        // Only a failed open can mean "not found": ENOENT gives GLIMBREL_ERROR_NOT_FOUND, while
        // EACCES, for example, gives GLIMBREL_ERROR_FILE.
        status = failure->systemError == ENOENT ? GLIMBREL_ERROR_NOT_FOUND : GLIMBREL_ERROR_FILE;
        break;
    case inspect_engine_trouble::memory:
        status = GLIMBREL_ERROR_NO_MEMORY;
        break;
    case inspect_engine_trouble::program:
        status = GLIMBREL_ERROR_PROGRAM;
        break;
    case inspect_engine_trouble::layout:
        status = GLIMBREL_ERROR_ARGUMENT;
        break;
    case inspect_engine_trouble::none:
    case inspect_engine_trouble::read:
    case inspect_engine_trouble::changed:
        break;
    }
    return library_error_set(error, status, failure->systemError, failure->message);
}

// For refusals made before the engine touches a file, so the system error is 0. It returns the
// status, which lets a check refuse in one return statement.
glimbrel_status library_inspect_misuse(glimbrel_error* error, const std::string& message)
{
    return library_error_set(error, GLIMBREL_ERROR_ARGUMENT, 0, message);
}

// The options as the program's parse leaves them: a value other than the
// default counts as given, as it can only come from the option.
struct library_inspect_settings {
    inspect_verdict_layout layout;
    bool fillGiven;
    const char* elfPath;
};

// Checks the caller's options and writes `*settings` only once all of them have passed. `call` is
// the public function's name, used in the message about an unset size. Whether the options suit
// the kind of call is left to the misuse checks that follow in each caller.
glimbrel_status library_inspect_settings_of(const char* call, const glimbrel_inspect_options* options,
                                            library_inspect_settings* settings, glimbrel_error* error)
{
    glimbrel_inspect_options defaults;
    glimbrel_inspect_options_init(&defaults);
    if (options == nullptr) {
        // Points at the local defaults, which is enough because the values are copied into
        // `settings` before this function returns.
        options = &defaults;
    } else if (options->size < sizeof(glimbrel_inspect_options)) {
        return library_inspect_misuse(error, std::string(call) + ": the options' size is not set (use "
                                                                 "glimbrel_inspect_options_init)");
    }
    if (options->offset > s_largestOffset) {
        return library_inspect_misuse(error, "offset " + std::to_string(options->offset) +
                                                 " is beyond the largest file offset");
    }
    // 0 stands for "no slot" and passes; 1 to 1023 are refused, and 1024 is the smallest slot that
    // holds the header.
    if (options->slotSize != 0 && options->slotSize < boot_header_size) {
        return library_inspect_misuse(error, "a slot of " + std::to_string(options->slotSize) +
                                                 " bytes cannot hold the 1024-byte header");
    }
    // Must come before the narrowing cast below: 256 would turn into 0x00 there and pass for a
    // fill the caller never asked for.
    if (options->fill > 0xFF) {
        return library_inspect_misuse(error,
                                      "the fill needs a byte value (0 to 255), not " + std::to_string(options->fill));
    }
    settings->layout.offset = options->offset;
    // An offset of 4096 counts as given even with the flag at 0; an offset of 0 needs the flag.
    settings->layout.offsetGiven = options->offsetGiven != 0 || options->offset != 0;
    settings->layout.slotSize = options->slotSize;
    settings->layout.fill = static_cast<std::uint8_t>(options->fill);
    // The same for the fill: 0x00 counts as given with the flag at 0, while 0xFF needs the flag.
    // The misuse checks and the scan go by this result, not by the caller's flag.
    settings->fillGiven = options->fillGiven != 0 || options->fill != 0xFF;
    // The caller's pointer, not a copy: the string has to stay in place until the call ends.
    settings->elfPath = options->elfPath;
    return GLIMBREL_OK;
}

// Checks one source and hands its pointers to the engine's input without copying the bytes or the
// names, so the caller's memory has to stay put for the whole call.
glimbrel_status library_inspect_input_of(const char* call, const glimbrel_source* source, inspect_engine_input* input,
                                         glimbrel_error* error)
{
    if (source == nullptr || source->size < sizeof(glimbrel_source)) {
        return library_inspect_misuse(error,
                                      std::string(call) + (source == nullptr ? ": no source given"
                                                                             : ": the source's size is not set (use "
                                                                               "glimbrel_source_init)"));
    }
    // A null pointer with a size of 0 passes as an empty buffer, and the data members are not
    // checked when a path is given.
    if (source->path == nullptr && source->data == nullptr && source->dataSize != 0) {
        return library_inspect_misuse(error, std::string(call) + ": a source of " + std::to_string(source->dataSize) +
                                                 " bytes at a null pointer");
    }
    *input = {source->path, false, static_cast<const std::uint8_t*>(source->data), source->dataSize, source->name};
    return GLIMBREL_OK;
}

// What an image, a dump and a comparison hold open until the call's one
// cleanup.
struct library_inspect_run {
    inspect_engine_image image;
    inspect_engine_image other;
    inspect_program_check program;
};

// Runs at the end of every call that got a place for its report, even one refused before anything
// was opened, so each of the three releases has to accept the state `library_inspect_run run{}`
// starts in.
void library_inspect_run_free(library_inspect_run* run)
{
    inspect_program_free(&run->program);
    inspect_engine_close(&run->image);
    inspect_engine_close(&run->other);
}

// Removes one newline at most and leaves an empty string alone, as back() on an empty string is
// undefined. It is applied to the JSON; the text report keeps its ending.
void library_inspect_trim_newline(std::string* text)
{
    if (!text->empty() && text->back() == '\n') {
        text->pop_back();
    }
}

// Copies out of the scan and the problems all that the image accessors need, since both are freed
// when library_inspect_image returns.
void library_inspect_fill_image_report(glimbrel_report* report, const inspect_scan_result* scan,
                                       const inspect_verdict_problems* problems)
{
    const inspect_verdict_facts* facts = &scan->facts;
    report->valid = problems->count == 0 ? 1 : 0;
    report->rules = facts->rules;
    report->headerWhole = facts->imageLength >= boot_header_size;
    for (std::size_t i = 0; i < boot_header_field_count; ++i) {
        // The table holds pointers to members, so this one loop reads each header word by its
        // place in the table.
        report->fields[i] = scan->header.*boot_header_fields[i].member;
    }
    for (std::size_t i = 0; i < problems->count; ++i) {
        const inspect_verdict_problem* problem = &problems->items[i];
        // The line of text is made now because it needs `facts`, which are gone by the time a
        // caller asks for the problem.
        report->problems.push_back({boot_header_check_name(problem->check), inspect_verdict_rule(problem, facts->rules),
                                    problem->expected, problem->found, inspect_report_problem_text(problem, facts)});
    }
    report->hints = inspect_report_hints(facts);
    // May be null, and a std::string must not be built from a null pointer, hence the flag and the
    // empty string below.
    const char* crc_hint = inspect_hint_text(facts->hint);
    report->hasCrcHint = crc_hint != nullptr;
    report->crcHint = crc_hint != nullptr ? crc_hint : "";
}

// Settings and source are checked first, so a misuse is reported before any file is opened. What
// it opens goes into `run`, which library_inspect_call releases, so every return here can be a
// plain one. `*report` is set last: a failure or an allocation that throws on the way leaves it
// null.
glimbrel_status library_inspect_image(const glimbrel_source* image, const glimbrel_inspect_options* options,
                                      glimbrel_report** report, glimbrel_error* error, library_inspect_run* run)
{
    library_inspect_settings settings{};
    inspect_engine_input input{};
    if (const glimbrel_status status = library_inspect_settings_of("glimbrel_inspect", options, &settings, error);
        status != GLIMBREL_OK) {
        return status;
    }
    if (const glimbrel_status status = library_inspect_input_of("glimbrel_inspect", image, &input, error);
        status != GLIMBREL_OK) {
        return status;
    }
    // The refusal's text, or null when the options go together. A fill of 0x00 without a slot ends
    // here, even with fillGiven at 0, because the settings already count it as given.
    if (const char* refused = inspect_engine_fill_misuse(settings.fillGiven, settings.layout.slotSize, false)) {
        return library_inspect_misuse(error, refused);
    }
    inspect_engine_failure failure{};
    // Null tells the check that there is no program to compare with; run->program is handed over
    // only when an ELF path was given.
    inspect_program_check* program = settings.elfPath != nullptr ? &run->program : nullptr;
    // The || chain stops at the first step that fails, so `failure` describes that step. The order
    // also decides which message a caller gets when several things are wrong: a missing image is
    // reported before a bad ELF file, and that before an offset that does not fit.
    if (!inspect_engine_open(&run->image, &input, &failure) ||
        (program != nullptr && !inspect_engine_load_program(program, settings.elfPath, &failure)) ||
        !inspect_engine_place(&run->image, &settings.layout, &failure)) {
        return library_inspect_engine_fail(error, &failure);
    }
    // A scan result is large (the header's bytes, the checker's state): it
    // lives on the heap, not on a caller's thread stack.
    auto scan = std::make_unique<inspect_scan_result>();
    auto problems = std::make_unique<inspect_verdict_problems>();
    if (!inspect_engine_check(&run->image, &settings.layout, program, scan.get(), problems.get(), &failure)) {
        return library_inspect_engine_fail(error, &failure);
    }
    // Held by a unique_ptr until it is complete, so that running out of memory while the strings
    // are built frees the half-made report.
    auto made = std::make_unique<glimbrel_report>();
    made->json = inspect_engine_report_json(&run->image, scan.get(), problems.get());
    made->text = inspect_engine_report_text(&run->image, scan.get(), problems.get());
    library_inspect_trim_newline(&made->json);
    library_inspect_fill_image_report(made.get(), scan.get(), problems.get());
    *report = made.release();
    return GLIMBREL_OK;
}

// Builds both reports piece by piece while the engine walks through the dump, straight into the
// strings of the report to be returned. A fill is allowed here without a slot; a slot or an ELF
// path is refused.
glimbrel_status library_inspect_scan(const glimbrel_source* dump, const glimbrel_inspect_options* options,
                                     glimbrel_report** report, glimbrel_error* error, library_inspect_run* run)
{
    library_inspect_settings settings{};
    inspect_engine_input input{};
    if (const glimbrel_status status = library_inspect_settings_of("glimbrel_scan", options, &settings, error);
        status != GLIMBREL_OK) {
        return status;
    }
    if (const glimbrel_status status = library_inspect_input_of("glimbrel_scan", dump, &input, error);
        status != GLIMBREL_OK) {
        return status;
    }
    if (const char* refused = inspect_engine_scan_misuse(settings.layout.slotSize, settings.elfPath != nullptr)) {
        return library_inspect_misuse(error, refused);
    }
    inspect_engine_failure failure{};
    if (!inspect_engine_open(&run->image, &input, &failure) ||
        !inspect_engine_place(&run->image, &settings.layout, &failure)) {
        return library_inspect_engine_fail(error, &failure);
    }
    auto made = std::make_unique<glimbrel_report>();
    auto dump_scan = std::make_unique<inspect_engine_dump>();
    // Takes the fill and whether it was given separately, since 0xFF as the default and 0xFF as
    // the caller's choice make different scans.
    inspect_engine_dump_start(dump_scan.get(), &run->image, settings.layout.offset, settings.layout.fill,
                              settings.fillGiven, &made->text, &made->json);
    // The body is empty because each call does one step of the scan and says whether to go on.
    while (inspect_engine_dump_next(dump_scan.get(), &made->text, &made->json)) {
    }
    // The loop's end does not tell a finished dump from a failed read, so this has to be asked
    // before the reports are closed. On a failure the partial text and JSON are dropped with
    // `made`.
    if (dump_scan->scan.readError != 0) {
        inspect_engine_dump_failure(dump_scan.get(), &run->image, &failure);
        return library_inspect_engine_fail(error, &failure);
    }
    inspect_engine_dump_end(dump_scan.get(), &run->image, &made->text, &made->json);
    library_inspect_trim_newline(&made->json);
    made->valid = inspect_engine_dump_valid(dump_scan.get()) ? 1 : 0;
    *report = made.release();
    return GLIMBREL_OK;
}

// The layout in the options places `image`; `other` is opened but not placed here. Both stay open
// in `run` until the comparison and its two reports are done.
glimbrel_status library_inspect_compare(const glimbrel_source* other, const glimbrel_source* image,
                                        const glimbrel_inspect_options* options, glimbrel_report** report,
                                        glimbrel_error* error, library_inspect_run* run)
{
    library_inspect_settings settings{};
    inspect_engine_input image_input{};
    inspect_engine_input other_input{};
    if (const glimbrel_status status = library_inspect_settings_of("glimbrel_compare", options, &settings, error);
        status != GLIMBREL_OK) {
        return status;
    }
    if (const glimbrel_status status = library_inspect_input_of("glimbrel_compare", image, &image_input, error);
        status != GLIMBREL_OK) {
        return status;
    }
    if (const glimbrel_status status = library_inspect_input_of("glimbrel_compare", other, &other_input, error);
        status != GLIMBREL_OK) {
        return status;
    }
    // In the order the program's parse refuses them.
    const char* refused = inspect_engine_fill_misuse(settings.fillGiven, settings.layout.slotSize, false);
    // The first refusal stands, so the caller gets one message even when both checks would object.
    if (refused == nullptr) {
        refused = inspect_engine_compare_misuse(settings.fillGiven);
    }
    if (refused != nullptr) {
        return library_inspect_misuse(error, refused);
    }
    // The program's order: the image, the program, then OTHER.
    inspect_engine_failure failure{};
    // Each step runs only if the one before it succeeded, so with both images missing the message
    // names `image`, not `other`.
    if (!inspect_engine_open(&run->image, &image_input, &failure) ||
        (settings.elfPath != nullptr && !inspect_engine_load_program(&run->program, settings.elfPath, &failure)) ||
        !inspect_engine_open(&run->other, &other_input, &failure) ||
        !inspect_engine_place(&run->image, &settings.layout, &failure)) {
        return library_inspect_engine_fail(error, &failure);
    }
    inspect_compare_result result;
    // Unlike the image call, this one passes run->program even without an ELF path; it is then
    // still as `run{}` left it.
    if (!inspect_engine_compare(&run->image, &run->other, &settings.layout, &run->program, &result, &failure)) {
        return library_inspect_engine_fail(error, &failure);
    }
    auto made = std::make_unique<glimbrel_report>();
    made->json = inspect_engine_compare_json(&run->image, &run->other, &result);
    made->text = inspect_engine_compare_text(&run->image, &run->other, &result);
    library_inspect_trim_newline(&made->json);
    // Says that no byte differs, not that either image is valid: two equal broken images give 1.
    made->valid = result.differingBytes == 0 ? 1 : 0;
    *report = made.release();
    return GLIMBREL_OK;
}

// One call of the three: its cleanup whatever way it ends, and memory
// running out inside the engine's strings as the status it is.
enum class library_inspect_kind { image, scan, compare };

// `first` and `second` follow the order of the public arguments: for a comparison they are `other`
// and then `image`; the other two kinds have no second source and pass null.
glimbrel_status library_inspect_call(library_inspect_kind kind, const glimbrel_source* first,
                                     const glimbrel_source* second, const glimbrel_inspect_options* options,
                                     glimbrel_report** report, glimbrel_error* error)
{
    const char* call = kind == library_inspect_kind::image  ? "glimbrel_inspect"
                       : kind == library_inspect_kind::scan ? "glimbrel_scan"
                                                            : "glimbrel_compare";
    // Has to come before `*report` is cleared below, which would write through the null pointer.
    if (report == nullptr) {
        return library_inspect_misuse(error, std::string(call) + ": no place for the report given");
    }
    *report = nullptr;
    // Declared outside the try block so that the release after it also covers a bad_alloc thrown
    // halfway, with files already open.
    library_inspect_run run{};
    glimbrel_status status = GLIMBREL_ERROR_NO_MEMORY;
    try {
        switch (kind) {
        case library_inspect_kind::image:
            status = library_inspect_image(first, options, report, error, &run);
            break;
        case library_inspect_kind::scan:
            status = library_inspect_scan(first, options, report, error, &run);
            break;
        case library_inspect_kind::compare:
            status = library_inspect_compare(first, second, options, report, error, &run);
            break;
        }
    } catch (const std::bad_alloc&) {
        status = library_error_set(error, GLIMBREL_ERROR_NO_MEMORY, ENOMEM, "out of memory");
    }
    library_inspect_run_free(&run);
    // Clearing on success wipes what an earlier failed call left in the same record, so a reused
    // glimbrel_error matches the latest call.
    return status == GLIMBREL_OK ? library_error_clear(error) : status;
}

} // namespace

void glimbrel_inspect_options_init(glimbrel_inspect_options* options)
{
    if (options == nullptr) {
        return;
    }
    *options = {};
    options->size = sizeof(glimbrel_inspect_options);
    // Needed after the zeroing: a fill left at 0 would count as given, and an inspect without a
    // slot would be refused.
    options->fill = 0xFF;
}

void glimbrel_source_init(glimbrel_source* source)
{
    if (source == nullptr) {
        return;
    }
    *source = {};
    source->size = sizeof(glimbrel_source);
}

void glimbrel_problem_init(glimbrel_problem* problem)
{
    if (problem == nullptr) {
        return;
    }
    *problem = {};
    problem->size = sizeof(glimbrel_problem);
}

glimbrel_status glimbrel_inspect(const glimbrel_source* image, const glimbrel_inspect_options* options,
                                 glimbrel_report** report, glimbrel_error* error)
{
    return library_inspect_call(library_inspect_kind::image, image, nullptr, options, report, error);
}

glimbrel_status glimbrel_scan(const glimbrel_source* dump, const glimbrel_inspect_options* options,
                              glimbrel_report** report, glimbrel_error* error)
{
    return library_inspect_call(library_inspect_kind::scan, dump, nullptr, options, report, error);
}

// Note the order: `other` comes first, and the options' offset and slot belong to the second
// source, `image`.
glimbrel_status glimbrel_compare(const glimbrel_source* other, const glimbrel_source* image,
                                 const glimbrel_inspect_options* options, glimbrel_report** report,
                                 glimbrel_error* error)
{
    return library_inspect_call(library_inspect_kind::compare, other, image, options, report, error);
}

void glimbrel_report_free(glimbrel_report* report)
{
    // Deleting a null pointer does nothing, so a caller may free the null report a failed call
    // left.
    delete report;
}

int glimbrel_report_valid(const glimbrel_report* report)
{
    return report != nullptr ? report->valid : 0;
}

const char* glimbrel_report_json(const glimbrel_report* report)
{
    // Points into the report's own string, so it must not be used after glimbrel_report_free; a
    // null report gives null.
    return report != nullptr ? report->json.c_str() : nullptr;
}

const char* glimbrel_report_text(const glimbrel_report* report)
{
    return report != nullptr ? report->text.c_str() : nullptr;
}

glimbrel_u32 glimbrel_report_rules(const glimbrel_report* report)
{
    return report != nullptr ? report->rules : 0;
}

int glimbrel_report_field(const glimbrel_report* report, glimbrel_field field, glimbrel_u32* value)
{
    // A negative value from a C caller becomes a huge index here, so the single comparison below
    // refuses both ends of the range.
    const auto index = static_cast<std::size_t>(field);
    if (report == nullptr || !report->headerWhole || index >= boot_header_field_count) {
        return 0;
    }
    // With a null `value` the call still answers whether the field can be read.
    if (value != nullptr) {
        *value = report->fields[index];
    }
    return 1;
}

const char* glimbrel_field_name(glimbrel_field field)
{
    const auto index = static_cast<std::size_t>(field);
    return index < boot_header_field_count ? boot_header_fields[index].name : nullptr;
}

size_t glimbrel_report_problem_count(const glimbrel_report* report)
{
    return report != nullptr ? report->problems.size() : 0;
}

// Has no error record, so a null pointer, an unset size and an index past the end all give
// GLIMBREL_ERROR_ARGUMENT and leave `*problem` untouched. On success the strings are borrowed from
// the report, not copied, and the record's `size` stays as the caller set it.
glimbrel_status glimbrel_report_problem(const glimbrel_report* report, size_t index, glimbrel_problem* problem)
{
    if (report == nullptr || problem == nullptr || problem->size < sizeof(glimbrel_problem) ||
        index >= report->problems.size()) {
        return GLIMBREL_ERROR_ARGUMENT;
    }
    const glimbrel_report_problem_record& record = report->problems[index];
    problem->check = record.check.c_str();
    problem->rule = record.rule;
    problem->ruleName = glimbrel_rule_name(record.rule);
    problem->expected = record.expected;
    problem->found = record.found;
    problem->message = record.message.c_str();
    return GLIMBREL_OK;
}

size_t glimbrel_report_hint_count(const glimbrel_report* report)
{
    return report != nullptr ? report->hints.size() : 0;
}

const char* glimbrel_report_hint(const glimbrel_report* report, size_t index)
{
    // Because an index past the end gives null, a caller can loop until null without asking for
    // the count.
    return report != nullptr && index < report->hints.size() ? report->hints[index].c_str() : nullptr;
}

const char* glimbrel_report_crc_hint(const glimbrel_report* report)
{
    return report != nullptr && report->hasCrcHint ? report->crcHint.c_str() : nullptr;
}

const char* glimbrel_rule_name(glimbrel_u32 rule)
{
    return inspect_verdict_rule_name(rule);
}
