// The library's inspector against the program: for every kind of report the
// inspector's own tests make, glimbrel_inspect (glimbrel_scan,
// glimbrel_compare) on the file, and on the same bytes as a buffer, gives
// the JSON glimbrel-inspect --json prints (without its newline) and the
// program's verdict, and the report's accessors say what that JSON says.
// Then the failures the program exits 2 for, and two threads at once.
#include "end_to_end/end_to_end.h"
#include "end_to_end/tool_runner.h"
#include "glimbrel/glimbrel.h"
#include "shared/crc32_reference.h"
// The writer names a parameter `bytes`, as these tests name their byte
// vectors.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "shared/elf_writer.h"
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// image_of writes this address into the header and program_of places the section there, so an
// image and the ELF made from the same payload agree. Changing it in one place alone would break
// the case where the image matches its program.
constexpr std::uint32_t s_loadAddress = 0x08000000;

// Writes the value low byte first: 0x52444849 becomes 49 48 44 52, which reads "IHDR". There is no
// bounds check, so the vector must already hold at + 4 bytes.
void put_word(bytes* image, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        (*image)[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// An image as the format defines it, built here from the reference CRC.
bytes image_of(const bytes& payload)
{
    // The zeros here also supply what is not written below: the words at 24 and 28 and the bytes
    // from 36 up to 1024. The cases that put a nonzero value at 24, 28 or 600 rely on that.
    bytes image(1024 + payload.size(), 0);
    put_word(&image, 0, 0x52444849); // "IHDR"
    put_word(&image, 4, s_loadAddress);
    put_word(&image, 8, 1);
    put_word(&image, 12, static_cast<std::uint32_t>(payload.size()));
    put_word(&image, 16, 1);
    put_word(&image, 20, 1024);
    // The CRC covers the payload and not the header, so a case can change another header word
    // through with_word and leave the CRC correct.
    put_word(&image, 32, image_crc_reference(payload.data(), payload.size()));
    std::copy(payload.begin(), payload.end(), image.begin() + 1024);
    return image;
}

// Takes the image by value, so the caller's copy stays intact and many cases can start from the
// same valid image.
bytes with_word(bytes image, std::size_t at, std::uint32_t value)
{
    put_word(&image, at, value);
    return image;
}

// Joins the parts in order with no padding, so the offset of a part is the sum of the sizes before
// it.
bytes concatenated(std::vector<bytes> parts)
{
    bytes out;
    for (const bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The program that `payload` is the binary image of: one section at the
// load address.
bytes program_of(const bytes& payload)
{
    elf_writer_program program;
    elf_writer_section text;
    text.name = ".text";
    text.flags = elf_writer_shf_alloc | elf_writer_shf_execinstr;
    text.address = s_loadAddress;
    text.bytes = payload;
    program.sections.push_back(text);
    elf_writer_segment segment;
    segment.paddr = s_loadAddress;
    // The index of .text, the one section pushed above.
    segment.sections = {0};
    program.segments.push_back(segment);
    return elf_writer_write(program).bytes;
}

// Selects the library function in run_call. The program is steered separately, by the options of
// the case.
enum class call { inspect, scan, compare };

// One input described twice: as command-line options for the program and as numbers for the
// library. The two must be kept in step by hand, for example "64K" beside 64 * 1024, or the two
// sides will be asked different questions.
struct report_case {
    const char* what;
    call kind;
    bytes image;
    // Two entries are treated specially when the command line is built: "other.bin" is replaced by
    // the full path of that file, and "--elf" gets the path of the program added after it.
    std::vector<std::string> options; // the program's, before the image
    glimbrel_u64 offset;
    glimbrel_u64 slotSize;
    // A separate "not given" value is needed because 0 is itself a valid fill byte.
    int fill; // -1: not given
    bool elf; // --elf program.elf, the program of `programPayload`
    // The first image of a comparison. It stays empty for the other calls, which do not read it.
    bytes other;
};

// The value after `"key":` at or after `from`: a number, or a number in a
// hexadecimal string, as the reports write them.
glimbrel_u64 json_number(const std::string& json, const std::string& key, std::size_t* from)
{
    // A start of npos finds nothing, so a failed search by the caller shows up here as a test
    // failure instead of a number read from the wrong place. In that case `from` is left as it
    // was.
    const std::size_t at = json.find("\"" + key + "\":", *from);
    EXPECT_NE(at, std::string::npos) << key;
    if (at == std::string::npos) {
        return 0;
    }
    // The 3 stands for two quotes and a colon: for "rules" the value starts 5 + 3 = 8 characters
    // after the opening quote. Moving `from` there lets the next call read a key that comes later
    // in the same object.
    std::size_t value = at + key.size() + 3;
    *from = value;
    // Skips the opening quote. strtoull accepts an 0x prefix in base 16 and stops at the closing
    // quote.
    if (json[value] == '"') {
        return std::strtoull(json.c_str() + value + 1, nullptr, 16);
    }
    return std::strtoull(json.c_str() + value, nullptr, 10);
}

// A JSON string as the reports write one whose text is ASCII.
std::string json_string(const std::string& text)
{
    // Escapes quotes and backslashes and nothing else, so a text with control characters would not
    // compare equal to properly escaped JSON.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// What an image report's accessors give, checked against its JSON.
void expect_accessors_match(const glimbrel_report* report, const std::string& json, const char* what)
{
    // The JSON must have a "fields" key: without one, the compare below would start at npos and
    // throw std::out_of_range. The test calls this for inspect reports and not for scans or
    // comparisons.
    SCOPED_TRACE(what);
    std::size_t at = 0;
    EXPECT_EQ(glimbrel_report_rules(report), json_number(json, "rules", &at));
    const std::size_t fields = json.find("\"fields\":");
    // 13 is the length of "fields":null with its quotes. Null there means the report has no header
    // fields, and then each field accessor has to return 0.
    const bool whole = json.compare(fields, 13, "\"fields\":null") != 0;
    // Relies on the field enumerators running from 0 without gaps and ending with the payload CRC.
    // One added after it would go unchecked until this bound is moved.
    for (int i = 0; i <= GLIMBREL_FIELD_PAYLOAD_CRC; ++i) {
        const auto field = static_cast<glimbrel_field>(i);
        glimbrel_u32 value = 0;
        ASSERT_EQ(glimbrel_report_field(report, field, &value), whole ? 1 : 0);
        if (whole) {
            // Each search restarts at "fields", so the order of the fields in the JSON does not
            // matter.
            std::size_t from = fields;
            EXPECT_EQ(value, json_number(json, glimbrel_field_name(field), &from)) << glimbrel_field_name(field);
        }
    }
    for (std::size_t i = 0; i < glimbrel_report_problem_count(report); ++i) {
        glimbrel_problem problem;
        // The struct is initialised before each call that fills it, as are the options and sources
        // elsewhere in these tests.
        glimbrel_problem_init(&problem);
        ASSERT_EQ(glimbrel_report_problem(report, i, &problem), GLIMBREL_OK);
        // Holds in both directions: a problem has no rule name exactly when its rule number is 0.
        EXPECT_EQ(problem.ruleName == nullptr, problem.rule == 0);
        // Finds the problem by its check, starting at the list so that earlier text cannot match.
        // The search takes the first match, so two problems with the same check in one report
        // would both be compared with the first one's numbers.
        std::size_t from = json.find("\"check\":" + json_string(problem.check), json.find("\"problems\":"));
        // These two calls share `from`, which moves forward, so "expected" has to come before
        // "found" in the JSON.
        EXPECT_EQ(problem.expected, json_number(json, "expected", &from));
        EXPECT_EQ(problem.found, json_number(json, "found", &from));
        // Searching for one joined string also fixes the layout: the rule follows the message
        // directly and closes the object, and a missing rule name is written as null without
        // quotes.
        EXPECT_NE(json.find("\"message\":" + json_string(problem.message) + ",\"rule\":" +
                            (problem.ruleName != nullptr ? json_string(problem.ruleName) : "null") + "}"),
                  std::string::npos)
            << problem.message;
    }
    // The count itself is the first index out of range, so it must give an argument error.
    glimbrel_problem past;
    glimbrel_problem_init(&past);
    EXPECT_EQ(glimbrel_report_problem(report, glimbrel_report_problem_count(report), &past), GLIMBREL_ERROR_ARGUMENT);
    // Only problems have a "check" in an image report.
    std::size_t listed = 0;
    // The loop above would miss a problem that is in the JSON but not offered by the accessors.
    // Counting the objects that open with "check" catches that.
    for (std::size_t next = json.find("{\"check\":"); next != std::string::npos;
         next = json.find("{\"check\":", next + 1)) {
        ++listed;
    }
    EXPECT_EQ(glimbrel_report_problem_count(report), listed);
    // Rebuilds the complete array, so an extra, missing or reordered hint fails. With no hints the
    // text searched for is "hints":[].
    std::string hints = "\"hints\":[";
    for (std::size_t i = 0; i < glimbrel_report_hint_count(report); ++i) {
        hints += std::string(i == 0 ? "" : ",") + json_string(glimbrel_report_hint(report, i));
    }
    EXPECT_NE(json.find(hints + "]"), std::string::npos) << hints;
    EXPECT_EQ(glimbrel_report_hint(report, glimbrel_report_hint_count(report)), nullptr);
    // A null pointer from the accessor has to match a bare null in the JSON, not an empty string.
    const char* crc_hint = glimbrel_report_crc_hint(report);
    EXPECT_NE(json.find("\"hint\":" + (crc_hint != nullptr ? json_string(crc_hint) : std::string("null"))),
              std::string::npos);
}

class LibraryInspect : public GlimbrelRun {
protected:
    // Returns a new string, so a caller that needs a C pointer has to keep the result in a
    // variable.
    std::string path_of(const char* name) const { return (dir_ / name).string(); }
};

// The source keeps a pointer into `path`, so the string must outlive the source. Passing a
// temporary would leave the pointer dangling.
glimbrel_source file_source(const std::string& path)
{
    glimbrel_source source;
    glimbrel_source_init(&source);
    source.path = path.c_str();
    return source;
}

// Points at the vector's bytes without copying them, so `data` and `name` must outlive the source.
// For an empty vector the size is 0 and the pointer may be null.
glimbrel_source buffer_source(const bytes& data, const char* name)
{
    glimbrel_source source;
    glimbrel_source_init(&source);
    source.data = data.data();
    source.dataSize = data.size();
    source.name = name;
    return source;
}

glimbrel_status run_call(const report_case& c, const glimbrel_source* image, const glimbrel_source* other,
                         const glimbrel_inspect_options* options, glimbrel_report** report, glimbrel_error* error)
{
    // A comparison takes the other image first, in the order of the program's --compare other
    // image. Swapping the two would change which file the report treats as first.
    switch (c.kind) {
    case call::inspect:
        return glimbrel_inspect(image, options, report, error);
    case call::scan:
        return glimbrel_scan(image, options, report, error);
    case call::compare:
        return glimbrel_compare(other, image, options, report, error);
    }
    return GLIMBREL_ERROR_ARGUMENT;
}

TEST_F(LibraryInspect, ReportsEqualTheProgramsJson)
{
    // With 5000 payload bytes the image is 1024 + 5000 = 6024 bytes long, and the offsets in the
    // inputs below follow from that.
    const bytes payload = random_payload(5000, 3);
    const bytes image = image_of(payload);
    bytes erased_slot(64 * 1024, 0xFF);
    bytes in_slot = image;
    in_slot.resize(64 * 1024, 0xFF);
    bytes stray_in_slot = in_slot;
    // Byte 6034, ten bytes past the image's end, inside the part of the slot that is otherwise
    // 0xFF.
    stray_in_slot[image.size() + 10] = 0x00;
    bytes changed_payload = payload;
    changed_payload[100] ^= 0x40;
    bytes big_payload = random_payload(17 << 20, 5);
    // Built before the next line flips a bit, so `big` holds the original payload and its CRC. The
    // 17 MiB payload takes both large images over 16 MiB.
    const bytes big = image_of(big_payload);
    big_payload[9 << 20] ^= 1;
    // Stores a CRC of the right payload computed by the reflected method, so the mismatch comes
    // from the algorithm and not from the data. The next image has the correct CRC with its bytes
    // reversed, as 0x11223344 would become 0x44332211.
    const bytes reflected = with_word(image, 32, crc32_reflected_bitwise(payload.data(), payload.size()));
    const bytes swapped = with_word(image, 32, __builtin_bswap32(image_crc_reference(payload.data(), payload.size())));
    // The first image starts at 3000 and ends at 9024. After 4096 bytes of 0xFF the second starts
    // at 13120, with its word at 8 set to 2 instead of 1, so the scan meets one header that
    // follows the format and one that does not.
    const bytes dump = concatenated({random_payload(3000, 7), image, bytes(4096, 0xFF),
                                     with_word(image_of(random_payload(777, 9)), 8, 2), bytes(512, 0x00)});
    // The image starts at 2048. The cases read these bytes with that offset, with no offset, and
    // with an explicit offset of 0.
    const bytes shifted = concatenated({random_payload(2048, 11), image});

    const std::vector<report_case> cases = {
        {"valid", call::inspect, image, {}, 0, 0, -1, false, {}},
        {"magic", call::inspect, with_word(image, 0, 0x52444848), {}, 0, 0, -1, false, {}},
        {"fixedOneA", call::inspect, with_word(image, 8, 0), {}, 0, 0, -1, false, {}},
        {"fixedOneB", call::inspect, with_word(image, 16, 7), {}, 0, 0, -1, false, {}},
        {"payloadOffset", call::inspect, with_word(image, 20, 1028), {}, 0, 0, -1, false, {}},
        {"reservedA", call::inspect, with_word(image, 24, 1), {}, 0, 0, -1, false, {}},
        {"reservedB", call::inspect, with_word(image, 28, 0x100), {}, 0, 0, -1, false, {}},
        {"zero fill", call::inspect, with_word(image, 600, 0xAB), {}, 0, 0, -1, false, {}},
        {"payload CRC, a bit flipped", call::inspect, with_word(image, 32, 0), {}, 0, 0, -1, false, {}},
        {"zlib's CRC", call::inspect, reflected, {}, 0, 0, -1, false, {}},
        {"CRC byte-swapped", call::inspect, swapped, {}, 0, 0, -1, false, {}},
        {"truncated payload", call::inspect, bytes(image.begin(), image.end() - 1), {}, 0, 0, -1, false, {}},
        {"shorter than its header", call::inspect, bytes(image.begin(), image.begin() + 600), {}, 0, 0, -1, false, {}},
        {"bytes after the payload", call::inspect, concatenated({image, bytes(3, 0x55)}), {}, 0, 0, -1, false, {}},
        {"empty", call::inspect, {}, {}, 0, 0, -1, false, {}},
        {"in its slot", call::inspect, in_slot, {"--slot-size", "64K"}, 0, 64 * 1024, -1, false, {}},
        {"slot with a stray byte", call::inspect, stray_in_slot, {"--slot-size", "64K"}, 0, 64 * 1024, -1, false, {}},
        {"slot erased to 0x00 read with fill 0xFF",
         call::inspect,
         concatenated({image, bytes(64 * 1024 - image.size(), 0x00)}),
         {"--slot-size", "64K", "--fill", "0xFF"},
         0,
         64 * 1024,
         0xFF,
         false,
         {}},
        {"erased slot", call::inspect, erased_slot, {"--slot-size", "64K"}, 0, 64 * 1024, -1, false, {}},
        {"at its offset", call::inspect, shifted, {"--offset", "2048"}, 2048, 0, -1, false, {}},
        {"header elsewhere", call::inspect, shifted, {}, 0, 0, -1, false, {}},
        {"--offset 0 given", call::inspect, shifted, {"--offset", "0"}, 0, 0, -1, false, {}},
        {"matches its program", call::inspect, image, {"--elf"}, 0, 0, -1, true, {}},
        {"differs from its program", call::inspect, image_of(changed_payload), {"--elf"}, 0, 0, -1, true, {}},
        {"over 16 MiB, valid", call::inspect, big, {}, 0, 0, -1, false, {}},
        {"over 16 MiB, a byte changed", call::inspect, image_of(big_payload), {}, 0, 0, -1, false, {}},
        {"scan of a dump with two images", call::scan, dump, {"--scan"}, 0, 0, -1, false, {}},
        {"scan with its fill", call::scan, dump, {"--fill", "0xFF", "--scan"}, 0, 0, 0xFF, false, {}},
        {"compare, equal", call::compare, image, {"--compare", "other.bin"}, 0, 0, -1, false, image},
        {"compare, payload differs",
         call::compare,
         image,
         {"--compare", "other.bin", "--elf"},
         0,
         0,
         -1,
         true,
         image_of(changed_payload)},
        {"compare in a slot, shorter",
         call::compare,
         in_slot,
         {"--compare", "other.bin", "--slot-size", "64K"},
         0,
         64 * 1024,
         -1,
         false,
         bytes(image.begin(), image.end() - 9)},
    };
    // Written once from the unchanged payload. An image of changed_payload therefore has a correct
    // CRC of its own and still differs from this program.
    write_file(dir_ / "program.elf", program_of(payload));
    const std::string image_path = path_of("image.bin");
    const std::string other_path = path_of("other.bin");
    const std::string program_path = path_of("program.elf");
    for (const report_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same two files, so the paths, which also appear in the reports,
        // stay the same throughout.
        write_file(image_path, c.image);
        write_file(other_path, c.other);
        // Must stay the first argument: the text run below uses the same list without its first
        // element.
        std::vector<std::string> args = {"--json"};
        for (const std::string& option : c.options) {
            args.push_back(option == "other.bin" ? other_path : option);
            if (option == "--elf") {
                args.push_back(program_path);
            }
        }
        args.push_back(image_path);
        const run_result program = run_inspector(dir_, args);
        // 0 and 1 are both verdicts on an image. A 2 means the program gave no report, so there
        // would be nothing to compare.
        ASSERT_LE(program.exitStatus, 1u) << program.err;
        // The report's JSON as the program prints it, the newline after it
        // as standard output turns it on Windows.
        ASSERT_GE(program.out.size(), console("\n").size());
        // The check above keeps this subtraction from wrapping around when the program printed
        // nothing.
        const std::string expected = program.out.substr(0, program.out.size() - console("\n").size());
        // The text report is the program's too.
        const run_result text = run_inspector(dir_, std::vector<std::string>(args.begin() + 1, args.end()));

        glimbrel_inspect_options options;
        glimbrel_inspect_options_init(&options);
        options.offset = c.offset;
        // An offset of 0 looks the same whether given or not, so the one case that gives it is
        // recognised by its name. Renaming that case without changing this line would make the
        // library run differ from the program's.
        options.offsetGiven = c.offset != 0 || c.what == std::string("--offset 0 given");
        options.slotSize = c.slotSize;
        // The byte is set to 0xFF even when no fill was given. The separate flag below tells the
        // library whether the caller chose it.
        options.fill = c.fill < 0 ? 0xFF : static_cast<unsigned>(c.fill);
        options.fillGiven = c.fill >= 0;
        options.elfPath = c.elf ? program_path.c_str() : nullptr;
        const glimbrel_source file = file_source(image_path);
        const glimbrel_source other_file = file_source(other_path);
        // The buffer is named after the file because the report prints that name. Without it the
        // JSON would say null and could not equal the program's.
        const glimbrel_source buffer = buffer_source(c.image, image_path.c_str());
        const glimbrel_source other_buffer = buffer_source(c.other, other_path.c_str());
        for (const bool from_buffer : {false, true}) {
            SCOPED_TRACE(from_buffer ? "buffer" : "file");
            glimbrel_report* report = nullptr;
            glimbrel_error error{};
            ASSERT_EQ(run_call(c, from_buffer ? &buffer : &file, from_buffer ? &other_buffer : &other_file, &options,
                               &report, &error),
                      GLIMBREL_OK)
                << error.message;
            // Compares contents, since one side is a std::string. The library's JSON has no
            // newline at its end, unlike the program's output.
            EXPECT_EQ(glimbrel_report_json(report), expected);
            EXPECT_EQ(glimbrel_report_valid(report), program.exitStatus == 0 ? 1 : 0);
            if (c.kind == call::inspect) {
                expect_accessors_match(report, expected, c.what);
            }
            // Here nothing is cut off: the library's text already ends as the program's does, and
            // console only adapts its newlines.
            EXPECT_EQ(console(glimbrel_report_text(report)), text.out);
            glimbrel_report_free(report);
        }
    }
}

TEST_F(LibraryInspect, ABufferWithoutANameIsNullInTheJson)
{
    const bytes image = image_of(random_payload(64, 13));
    const glimbrel_source buffer = buffer_source(image, nullptr);
    glimbrel_report* report = nullptr;
    // Also shows that the options and the error may both be null.
    ASSERT_EQ(glimbrel_inspect(&buffer, nullptr, &report, nullptr), GLIMBREL_OK);
    const std::string json = glimbrel_report_json(report);
    // rfind with position 0 can match at the start alone, so this tests a prefix without searching
    // the whole string.
    EXPECT_EQ(json.rfind("{\"image\":null,\"fields\":{", 0), 0u) << json;
    // The expected ending is exactly 20 characters long.
    EXPECT_EQ(json.substr(json.size() - 20), ",\"imageBase64\":null}");
    EXPECT_EQ(glimbrel_report_valid(report), 1);
    glimbrel_report_free(report);
}

// The failures the program exits 2 for: the library's status for each, and
// the program's message after its name.
TEST_F(LibraryInspect, FailuresCarryTheProgramsMessages)
{
    // 1024 + 300 = 1324 bytes, so the offset of 5000 and the slot of 4096 in the cases below both
    // reach past the end.
    const bytes image = image_of(random_payload(300, 17));
    write_file(dir_ / "image.bin", image);
    // Starts with the first byte of the ELF magic, but the second byte is 0x7F instead of 'E'.
    write_file(dir_ / "not.elf", bytes(100, 0x7F));
    // These strings are named variables because the table below stores pointers into them.
    const std::string image_path = path_of("image.bin");
    const std::string missing_path = path_of("missing.bin");
    const std::string not_elf_path = path_of("not.elf");
    // As in report_case, the arguments and the numbers describe the same request and must agree. A
    // null imagePath stands for the test directory itself.
    struct failure_case {
        const char* what;
        call kind;
        std::vector<std::string> args; // the program's
        glimbrel_u64 offset;
        glimbrel_u64 slotSize;
        int fill;
        const char* elf;
        const char* imagePath;
        glimbrel_status status;
    };
    // The scan with a program names not.elf, which gives a program error under inspect. Expecting
    // an argument error here shows that the combination of options is what gets refused.
    const std::vector<failure_case> cases = {
        {"no such image",
         call::inspect,
         {missing_path},
         0,
         0,
         -1,
         nullptr,
         missing_path.c_str(),
         GLIMBREL_ERROR_NOT_FOUND},
        {"an image that is a directory",
         call::inspect,
         {dir_.string()},
         0,
         0,
         -1,
         nullptr,
         nullptr,
         GLIMBREL_ERROR_FILE},
        {"no such program",
         call::inspect,
         {"--elf", missing_path, image_path},
         0,
         0,
         -1,
         missing_path.c_str(),
         image_path.c_str(),
         GLIMBREL_ERROR_NOT_FOUND},
        {"not a program",
         call::inspect,
         {"--elf", not_elf_path, image_path},
         0,
         0,
         -1,
         not_elf_path.c_str(),
         image_path.c_str(),
         GLIMBREL_ERROR_PROGRAM},
        {"offset past the end",
         call::inspect,
         {"--offset", "5000", image_path},
         5000,
         0,
         -1,
         nullptr,
         image_path.c_str(),
         GLIMBREL_ERROR_ARGUMENT},
        {"slot past the end",
         call::inspect,
         {"--slot-size", "4096", image_path},
         0,
         4096,
         -1,
         nullptr,
         image_path.c_str(),
         GLIMBREL_ERROR_ARGUMENT},
        {"fill without a slot",
         call::inspect,
         {"--fill", "0", image_path},
         0,
         0,
         0,
         nullptr,
         image_path.c_str(),
         GLIMBREL_ERROR_ARGUMENT},
        {"scan with a slot",
         call::scan,
         {"--slot-size", "4096", "--scan", image_path},
         0,
         4096,
         -1,
         nullptr,
         image_path.c_str(),
         GLIMBREL_ERROR_ARGUMENT},
        {"scan with a program",
         call::scan,
         {"--elf", not_elf_path, "--scan", image_path},
         0,
         0,
         -1,
         not_elf_path.c_str(),
         image_path.c_str(),
         GLIMBREL_ERROR_ARGUMENT},
        {"compare with a fill",
         call::compare,
         {"--fill", "0", "--compare", image_path, image_path},
         0,
         0,
         0,
         nullptr,
         image_path.c_str(),
         GLIMBREL_ERROR_ARGUMENT},
        {"compare with no such other",
         call::compare,
         {"--compare", missing_path, image_path},
         0,
         0,
         -1,
         nullptr,
         image_path.c_str(),
         GLIMBREL_ERROR_NOT_FOUND},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result program = run_inspector(dir_, c.args);
        ASSERT_EQ(program.exitStatus, 2u);
        const std::string prefix = "glimbrel-inspect: ";
        ASSERT_EQ(program.err.rfind(prefix, 0), 0u) << program.err;
        // Takes the first line after the prefix. Later lines of the program's error output are not
        // compared.
        const std::string message = program.err.substr(prefix.size(), program.err.find(console("\n")) - prefix.size());

        glimbrel_inspect_options options;
        glimbrel_inspect_options_init(&options);
        options.offset = c.offset;
        options.slotSize = c.slotSize;
        options.fill = c.fill < 0 ? 0xFF : static_cast<unsigned>(c.fill);
        options.fillGiven = c.fill >= 0;
        options.elfPath = c.elf;
        // The directory's string is a temporary, so the table cannot hold a pointer to it. This
        // copy lives as long as the sources made from it.
        const std::string path = c.imagePath != nullptr ? c.imagePath : dir_.string();
        const glimbrel_source image_source = file_source(path);
        // The second argument from the end is the one after --compare: index 1 of 3, or index 3 of
        // 5 when a fill comes first. Both branches are const std::string objects, so the
        // conditional makes no temporary copy and the source's pointer stays valid.
        const glimbrel_source other_source = file_source(c.kind == call::compare ? c.args[c.args.size() - 2] : path);
        // run_call reads nothing but the kind from this. The offset, slot and fill reach the
        // library through `options`.
        const report_case as_call = {c.what, c.kind, {}, {}, 0, 0, -1, false, {}};
        // A non-null start value that is neither dereferenced nor freed. It lets the last check
        // prove that a failing call sets the report to null instead of leaving it alone.
        glimbrel_report* report = reinterpret_cast<glimbrel_report*>(&options);
        glimbrel_error error{};
        EXPECT_EQ(run_call(as_call, &image_source, &other_source, &options, &report, &error), c.status);
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(std::string(error.message), message);
        EXPECT_EQ(report, nullptr);
    }
}

// Two threads inspecting at once, each its own image, each getting its own
// report: nothing is shared but the CRC's one-time choice. One reads a file
// over 16 MiB, whose pass runs threads of its own; the other a buffer.
TEST_F(LibraryInspect, TwoThreadsInspectAtOnce)
{
    const bytes large = image_of(random_payload(17 << 20, 19));
    // A stored CRC of 0 makes this image invalid, so the two threads expect different verdicts and
    // mixed-up reports would be noticed.
    const bytes broken = with_word(image_of(random_payload(3 << 20, 23)), 32, 0);
    write_file(dir_ / "large.bin", large);
    const std::string large_path = path_of("large.bin");
    const glimbrel_source sources[2] = {file_source(large_path), buffer_source(broken, "broken")};
    std::string expected[2];
    // Makes the reference reports one after the other, before any thread starts, so the threads
    // have a fixed text to compare with.
    for (int i = 0; i < 2; ++i) {
        glimbrel_report* report = nullptr;
        ASSERT_EQ(glimbrel_inspect(&sources[i], nullptr, &report, nullptr), GLIMBREL_OK);
        expected[i] = glimbrel_report_json(report);
        EXPECT_EQ(glimbrel_report_valid(report), i == 0 ? 1 : 0);
        glimbrel_report_free(report);
    }
    // Each thread writes its own element. Separate bools in an array may be written at once, which
    // the packed bits of a std::vector<bool> would not allow.
    bool same[2] = {true, true};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the thread runs. The
        // rest is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 4; ++round) {
                glimbrel_report* report = nullptr;
                glimbrel_error error{};
                // The order of the tests matters: the report is read only after the call returned
                // GLIMBREL_OK. Once a round fails, the result stays false and later rounds skip
                // the call.
                same[i] = same[i] && glimbrel_inspect(&sources[i], nullptr, &report, &error) == GLIMBREL_OK &&
                          expected[i] == glimbrel_report_json(report);
                glimbrel_report_free(report);
            }
        });
    }
    // Joining comes before the results are read, which makes the threads' writes visible here. A
    // std::thread destroyed without a join would end the process.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

} // namespace
