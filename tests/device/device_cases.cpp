// The device tests' images, made on the host at build time: deterministic
// payloads for the host glimbrel to wrap, then from its images the table of
// cases the firmware checks (device_cases.h), as C source. Each case is a
// good image, or one with bytes flipped or cut so that known rules break;
// what the checker must answer is written here case by case, with the CRCs
// from the bit-by-bit reference, never from the checker.
//
//   glimbrel_device_cases payload <size> <file>
//   glimbrel_device_cases table <output.c> {<payload size> <load address> <image>}...
//   glimbrel_device_cases compact <output.c> {<payload size> <load address> <image>}...
//
// `compact` writes the same cases for the 8- and 16-bit families
// (tests/device/families/, family_cases.h), whose memory cannot hold every
// slot at once: each image once, and per case the image it starts from, the
// bytes changed in it and the value of the bytes after it.
#include "boot_check/boot_check.h"

#include "shared/crc32_reference.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t device_cases_header_size = 1024;
constexpr std::uint32_t device_cases_magic = 0x52444849u;

// An image the host glimbrel wrote, and what it was asked to wrap.
struct device_image {
    std::uint32_t payloadSize;
    std::uint32_t loadAddress;
    std::vector<std::uint8_t> bytes;
};

struct device_case {
    std::string name;
    std::vector<std::uint8_t> slot;
    std::uint32_t rules;
    std::array<std::uint32_t, 9> words;
    bool crcKnown;
    std::uint32_t crc;
    std::uint16_t fillNonzero;
    std::uint16_t fillFirstOffset;
    std::uint8_t fillFirstValue;
};

// The same bytes for the same size on every run and every host, and no
// run of equal bytes, so a payload byte read twice or skipped changes the
// CRC.
std::vector<std::uint8_t> device_cases_payload(std::uint32_t size)
{
    std::vector<std::uint8_t> payload(size);
    std::uint32_t state = 0x9E3779B9u ^ size;
    for (auto& byte : payload) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return payload;
}

std::uint32_t device_cases_payload_crc(const std::vector<std::uint8_t>& slot, std::uint32_t payloadSize)
{
    return image_crc_reference(slot.data() + device_cases_header_size, payloadSize);
}

// The image as glimbrel should have written it: its own bytes, the header
// words it was asked for, and the reference CRC of the payload it was given.
device_case device_cases_good(const device_image* image)
{
    const std::vector<std::uint8_t> payload = device_cases_payload(image->payloadSize);
    return device_case{"good-" + std::to_string(image->payloadSize),
                       image->bytes,
                       0,
                       {device_cases_magic, image->loadAddress, 1, image->payloadSize, 1, device_cases_header_size, 0,
                        0, image_crc_reference(payload.data(), payload.size())},
                       true,
                       image_crc_reference(payload.data(), payload.size()),
                       0,
                       0,
                       0};
}

void device_cases_fail(const std::string& message)
{
    std::fprintf(stderr, "glimbrel_device_cases: %s\n", message.c_str());
    std::exit(1);
}

// XORs `mask` into the byte at `offset`, and into the header word that
// holds it, little-endian, when it is one of the nine.
void device_cases_flip(device_case* testCase, std::size_t offset, std::uint8_t mask)
{
    if (offset >= testCase->slot.size()) {
        device_cases_fail(testCase->name + ": offset " + std::to_string(offset) + " is outside the image");
    }
    testCase->slot[offset] ^= mask;
    if (offset < 36) {
        testCase->words[offset / 4] ^= static_cast<std::uint32_t>(mask) << (8 * (offset % 4));
    }
}

// Keeps the first `size` bytes, of which `wholeWords` header words.
void device_cases_truncate(device_case* testCase, std::size_t size, std::size_t wholeWords)
{
    testCase->slot.resize(size);
    for (std::size_t i = wholeWords; i < testCase->words.size(); ++i) {
        testCase->words[i] = 0;
    }
    testCase->crcKnown = false;
}

void device_cases_set_fill(device_case* testCase, std::uint16_t count, std::uint16_t firstOffset,
                           std::uint8_t firstValue)
{
    testCase->fillNonzero = count;
    testCase->fillFirstOffset = firstOffset;
    testCase->fillFirstValue = firstValue;
}

device_case device_cases_derived(const device_image* image, const std::string& name, std::uint32_t rules)
{
    device_case testCase = device_cases_good(image);
    testCase.name = name;
    testCase.rules = rules;
    return testCase;
}

const device_image* device_cases_image(const std::vector<device_image>& images, std::uint32_t payloadSize)
{
    for (const auto& image : images) {
        if (image.payloadSize == payloadSize) {
            return &image;
        }
    }
    device_cases_fail("no image with a payload of " + std::to_string(payloadSize) + " bytes was given");
    return nullptr;
}

std::vector<device_case> device_cases_build(const std::vector<device_image>& images)
{
    std::vector<device_case> cases;
    for (const auto& image : images) {
        cases.push_back(device_cases_good(&image));
    }
    const device_image* empty = device_cases_image(images, 0);
    const device_image* one = device_cases_image(images, 1);
    const device_image* three = device_cases_image(images, 3);
    const device_image* four = device_cases_image(images, 4);
    const device_image* large = device_cases_image(images, 4099);
    const std::size_t largeEnd = device_cases_header_size + large->payloadSize;

    // A flash slot is larger than its image; erased flash reads 0xFF.
    for (const auto* image : {empty, large}) {
        device_case testCase = device_cases_derived(image, "erased-after-" + std::to_string(image->payloadSize), 0);
        testCase.slot.resize(8192, 0xFF);
        cases.push_back(testCase);
    }

    // One fixed word each; a high byte too, for a check of the low bits only.
    struct flip {
        const char* name;
        std::size_t offset;
        std::uint8_t mask;
        std::uint32_t rules;
    };
    const flip headerFlips[] = {
        {"magic", 3, 0x80, BOOT_CHECK_MAGIC},
        {"fixed-one-a", 8, 0x01, BOOT_CHECK_FIXED_ONE_A},
        {"fixed-one-a-high-byte", 11, 0x80, BOOT_CHECK_FIXED_ONE_A},
        {"fixed-one-b", 16, 0x02, BOOT_CHECK_FIXED_ONE_B},
        {"payload-offset", 21, 0x04, BOOT_CHECK_PAYLOAD_OFFSET},
        {"payload-offset-third-byte", 22, 0x01, BOOT_CHECK_PAYLOAD_OFFSET},
        {"reserved-a", 24, 0x01, BOOT_CHECK_RESERVED},
        {"reserved-b", 31, 0x80, BOOT_CHECK_RESERVED},
        {"crc-word", 32, 0x01, BOOT_CHECK_CRC},
    };
    for (const auto& headerFlip : headerFlips) {
        device_case testCase = device_cases_derived(three, headerFlip.name, headerFlip.rules);
        device_cases_flip(&testCase, headerFlip.offset, headerFlip.mask);
        cases.push_back(testCase);
    }
    {
        device_case testCase = device_cases_derived(empty, "crc-word-empty-payload", BOOT_CHECK_CRC);
        device_cases_flip(&testCase, 35, 0x01);
        cases.push_back(testCase);
    }

    // The zero fill: its first and last byte, and the first of two counted.
    {
        device_case testCase = device_cases_derived(three, "zero-fill-first-byte", BOOT_CHECK_ZERO_FILL);
        device_cases_flip(&testCase, 36, 0x5A);
        device_cases_set_fill(&testCase, 1, 36, 0x5A);
        cases.push_back(testCase);
    }
    {
        device_case testCase = device_cases_derived(three, "zero-fill-last-byte", BOOT_CHECK_ZERO_FILL);
        device_cases_flip(&testCase, 1023, 0x01);
        device_cases_set_fill(&testCase, 1, 1023, 0x01);
        cases.push_back(testCase);
    }
    {
        device_case testCase = device_cases_derived(large, "zero-fill-two-bytes", BOOT_CHECK_ZERO_FILL);
        device_cases_flip(&testCase, 100, 0x11);
        device_cases_flip(&testCase, 900, 0x22);
        device_cases_set_fill(&testCase, 2, 100, 0x11);
        cases.push_back(testCase);
    }

    // A payload byte: the first, the last, and the one byte of a payload
    // whose CRC takes three bytes of fill.
    struct payload_flip {
        const char* name;
        const device_image* image;
        std::size_t offset;
        std::uint8_t mask;
    };
    const payload_flip payloadFlips[] = {
        {"crc-first-payload-byte", large, device_cases_header_size, 0x01},
        {"crc-last-payload-byte", large, largeEnd - 1, 0x80},
        {"crc-one-byte-payload", one, device_cases_header_size, 0xFF},
    };
    for (const auto& payloadFlip : payloadFlips) {
        device_case testCase = device_cases_derived(payloadFlip.image, payloadFlip.name, BOOT_CHECK_CRC);
        device_cases_flip(&testCase, payloadFlip.offset, payloadFlip.mask);
        testCase.crc = device_cases_payload_crc(testCase.slot, payloadFlip.image->payloadSize);
        cases.push_back(testCase);
    }

    // payloadSize wrong: larger than the slot holds, or smaller, so that
    // the CRC covers fewer bytes than it was computed over.
    {
        device_case testCase = device_cases_derived(three, "payload-size-beyond-slot", BOOT_CHECK_TRUNCATED);
        device_cases_flip(&testCase, 13, 0x01);
        testCase.crcKnown = false;
        cases.push_back(testCase);
    }
    {
        device_case testCase = device_cases_derived(four, "payload-size-smaller", BOOT_CHECK_CRC);
        device_cases_flip(&testCase, 12, 0x04);
        testCase.crc = 0xFFFFFFFFu;
        cases.push_back(testCase);
    }

    // Cut short, each at a different place; fields the bytes reach are
    // still judged.
    struct cut {
        const char* name;
        const device_image* image;
        std::size_t size;
        std::size_t wholeWords;
    };
    const cut cuts[] = {
        {"truncated-to-nothing", three, 0, 0},
        {"truncated-in-the-words", three, 10, 2},
        {"truncated-in-the-fill", three, 500, 9},
        {"truncated-header", three, device_cases_header_size - 1, 9},
        {"truncated-before-payload", three, device_cases_header_size, 9},
        {"truncated-payload", large, largeEnd - 1, 9},
    };
    for (const auto& cutShort : cuts) {
        device_case testCase = device_cases_derived(cutShort.image, cutShort.name, BOOT_CHECK_TRUNCATED);
        device_cases_truncate(&testCase, cutShort.size, cutShort.wholeWords);
        cases.push_back(testCase);
    }
    {
        device_case testCase =
            device_cases_derived(three, "truncated-with-broken-magic", BOOT_CHECK_TRUNCATED | BOOT_CHECK_MAGIC);
        device_cases_flip(&testCase, 0, 0x01);
        device_cases_truncate(&testCase, 600, 9);
        cases.push_back(testCase);
    }

    // Slots holding no image at all, and one image breaking three rules.
    {
        device_case testCase{"erased-slot",
                             std::vector<std::uint8_t>(2048, 0xFF),
                             BOOT_CHECK_TRUNCATED | BOOT_CHECK_MAGIC | BOOT_CHECK_FIXED_ONE_A | BOOT_CHECK_FIXED_ONE_B |
                                 BOOT_CHECK_PAYLOAD_OFFSET | BOOT_CHECK_RESERVED | BOOT_CHECK_ZERO_FILL,
                             {},
                             false,
                             0,
                             988,
                             36,
                             0xFF};
        testCase.words.fill(0xFFFFFFFFu);
        cases.push_back(testCase);
    }
    cases.push_back(device_case{"zeroed-slot",
                                std::vector<std::uint8_t>(device_cases_header_size, 0),
                                BOOT_CHECK_MAGIC | BOOT_CHECK_FIXED_ONE_A | BOOT_CHECK_FIXED_ONE_B |
                                    BOOT_CHECK_PAYLOAD_OFFSET | BOOT_CHECK_CRC,
                                {},
                                true,
                                0xFFFFFFFFu,
                                0,
                                0,
                                0});
    {
        device_case testCase =
            device_cases_derived(three, "three-rules", BOOT_CHECK_MAGIC | BOOT_CHECK_RESERVED | BOOT_CHECK_CRC);
        device_cases_flip(&testCase, 0, 0x01);
        device_cases_flip(&testCase, 24, 0x01);
        device_cases_flip(&testCase, device_cases_header_size + 2, 0x01);
        testCase.crc = device_cases_payload_crc(testCase.slot, three->payloadSize);
        cases.push_back(testCase);
    }
    return cases;
}

std::string device_cases_hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08Xu", static_cast<unsigned>(value));
    return text;
}

void device_cases_write_entry(std::ofstream& out, const device_case& testCase, std::size_t index, std::uint32_t rules)
{
    out << "    {\"" << testCase.name << "\", s_deviceSlot" << index << " + 1, " << testCase.slot.size() << "u, "
        << device_cases_hex(rules) << ",\n     {";
    for (std::size_t i = 0; i < testCase.words.size(); ++i) {
        out << (i == 0 ? "" : ", ") << device_cases_hex(testCase.words[i]);
    }
    out << "},\n     " << device_cases_hex(testCase.crc) << ", " << (testCase.crcKnown ? 1 : 0) << ", "
        << testCase.fillNonzero << "u, " << testCase.fillFirstOffset << "u, "
        << static_cast<unsigned>(testCase.fillFirstValue) << "u},\n";
}

void device_cases_write(const char* path, const std::vector<device_case>& cases)
{
    std::ofstream out(path, std::ios::binary);
    out << "/* Generated by glimbrel_device_cases (tests/device/device_cases.cpp) from\n"
           " * images the host glimbrel made. */\n"
           "#include \"device_cases.h\"\n\n"
           "/* Each slot follows one pad byte of a word-aligned array, so it starts at\n"
           " * an odd address. */\n";
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& slot = cases[index].slot;
        out << "__attribute__((aligned(4))) static const uint8_t s_deviceSlot" << index << "[" << slot.size() + 1
            << "] = {\n    0x00,";
        for (std::size_t i = 0; i < slot.size(); ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "%s0x%02X,", i % 16 == 0 ? "\n    " : " ", slot[i]);
            out << text;
        }
        out << "\n};\n";
    }
    out << "\nconst device_case device_cases[] = {\n";
    for (std::size_t index = 0; index < cases.size(); ++index) {
        device_cases_write_entry(out, cases[index], index, cases[index].rules);
    }
    out << "#ifdef DEVICE_CASES_FAILURE_PROBE\n"
           "    /* Expects what the checker must not answer, so that the run fails:\n"
           "     * the proof that a failure reaches the host as a nonzero status. */\n";
    device_case probe = cases[0];
    probe.name = "failure-probe";
    device_cases_write_entry(out, probe, 0, probe.rules ^ BOOT_CHECK_MAGIC);
    out << "#endif\n"
           "};\n\n"
           "const uint32_t device_case_count = sizeof device_cases / sizeof device_cases[0];\n";
    out.close();
    if (!out) {
        device_cases_fail(std::string("cannot write ") + path);
    }
}

// One case as the families' firmware rebuilds it: `imageBytes` bytes of
// image `image` (or none, image -1), then `tail` up to the slot's size, then
// the edits.
struct device_compact_case {
    int image;
    std::size_t imageBytes;
    std::uint8_t tail;
    std::vector<std::pair<std::size_t, std::uint8_t>> edits;
};

// The fewest edits that rebuild `slot` from one of the images; a slot no
// image rebuilds in a few edits is a case this form was not made for.
device_compact_case device_cases_compact(const device_case& testCase, const std::vector<device_image>& images)
{
    constexpr std::size_t editLimit = 4;
    const std::vector<std::uint8_t>& slot = testCase.slot;
    bool found = false;
    device_compact_case best{};
    for (int image = -1; image < static_cast<int>(images.size()); ++image) {
        const std::size_t imageBytes =
            image < 0 ? 0 : std::min(slot.size(), images[static_cast<std::size_t>(image)].bytes.size());
        device_compact_case candidate{
            image, imageBytes, slot.size() > imageBytes ? slot[imageBytes] : std::uint8_t{0}, {}};
        for (std::size_t i = 0; i < slot.size() && candidate.edits.size() <= editLimit; ++i) {
            const std::uint8_t rebuilt =
                i < imageBytes ? images[static_cast<std::size_t>(image)].bytes[i] : candidate.tail;
            if (slot[i] != rebuilt) {
                candidate.edits.emplace_back(i, slot[i]);
            }
        }
        if (candidate.edits.size() <= editLimit && (!found || candidate.edits.size() < best.edits.size())) {
            best = candidate;
            found = true;
        }
    }
    if (!found) {
        device_cases_fail(testCase.name + ": no image rebuilds this slot in " + std::to_string(editLimit) + " edits");
    }
    return best;
}

void device_cases_write_compact_entry(std::ofstream& out, const device_case& testCase,
                                      const device_compact_case& compact, std::size_t firstEdit, std::uint32_t rules)
{
    out << "    {\"" << testCase.name << "\", "
        << (compact.image < 0 ? std::string("NULL") : "s_familyImage" + std::to_string(compact.image)) << ", "
        << compact.imageBytes << "u, " << testCase.slot.size() << "u, " << static_cast<unsigned>(compact.tail) << "u, "
        << firstEdit << "u, " << compact.edits.size() << "u, " << device_cases_hex(rules) << ",\n     {";
    for (std::size_t i = 0; i < testCase.words.size(); ++i) {
        out << (i == 0 ? "" : ", ") << device_cases_hex(testCase.words[i]);
    }
    out << "},\n     " << device_cases_hex(testCase.crc) << ", " << (testCase.crcKnown ? 1 : 0) << ", "
        << testCase.fillNonzero << "u, " << testCase.fillFirstOffset << "u, "
        << static_cast<unsigned>(testCase.fillFirstValue) << "u},\n";
}

void device_cases_write_compact(const char* path, const std::vector<device_case>& cases,
                                const std::vector<device_image>& images)
{
    std::ofstream out(path, std::ios::binary);
    out << "/* Generated by glimbrel_device_cases compact (tests/device/device_cases.cpp)\n"
           " * from images the host glimbrel made. */\n"
           "#include \"family_cases.h\"\n\n"
           "#include <stddef.h>\n\n";
    for (std::size_t index = 0; index < images.size(); ++index) {
        const auto& bytes = images[index].bytes;
        out << "static FAMILY_ROM const uint8_t s_familyImage" << index << "[" << bytes.size() << "] = {";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "%s0x%02X,", i % 16 == 0 ? "\n    " : " ", bytes[i]);
            out << text;
        }
        out << "\n};\n";
    }
    std::vector<device_compact_case> compacts;
    std::size_t largest = 0;
    for (const auto& testCase : cases) {
        compacts.push_back(device_cases_compact(testCase, images));
        largest = std::max(largest, testCase.slot.size());
    }
    if (largest > 0xFFFFu) {
        device_cases_fail("a slot of " + std::to_string(largest) + " bytes does not fit a 16-bit size");
    }
    out << "\nconst family_edit family_edits[] = {\n";
    std::size_t editCount = 0;
    for (const auto& compact : compacts) {
        if (editCount + compact.edits.size() > 0xFFu) {
            device_cases_fail("more edits than the families' 8-bit edit index reaches");
        }
        for (const auto& edit : compact.edits) {
            out << "    {" << edit.first << "u, " << static_cast<unsigned>(edit.second) << "u},\n";
            ++editCount;
        }
    }
    if (editCount == 0) {
        out << "    {0u, 0u},\n";
    }
    out << "};\n\nconst family_case family_cases[] = {\n";
    std::size_t firstEdit = 0;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        device_cases_write_compact_entry(out, cases[index], compacts[index], firstEdit, cases[index].rules);
        firstEdit += compacts[index].edits.size();
    }
    out << "#ifdef FAMILY_CASES_FAILURE_PROBE\n"
           "    /* Expects what the checker must not answer, so that the run fails:\n"
           "     * the proof that a failure reaches the host. */\n";
    device_case probe = cases[0];
    probe.name = "failure-probe";
    device_cases_write_compact_entry(out, probe, compacts[0], 0, probe.rules ^ BOOT_CHECK_MAGIC);
    out << "#endif\n"
           "};\n\n"
           "const uint16_t family_case_count = sizeof family_cases / sizeof family_cases[0];\n"
           "const uint16_t family_slot_largest = "
        << largest << "u;\n";
    out.close();
    if (!out) {
        device_cases_fail(std::string("cannot write ") + path);
    }
}

std::vector<std::uint8_t> device_cases_read(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        device_cases_fail(std::string("cannot read ") + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t device_cases_number(const char* text)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0' || value > 0xFFFFFFFFul) {
        device_cases_fail(std::string("not a 32-bit number: ") + text);
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "payload") {
        const std::vector<std::uint8_t> payload = device_cases_payload(device_cases_number(argv[2]));
        std::ofstream out(argv[3], std::ios::binary);
        out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
        out.close();
        if (!out) {
            device_cases_fail(std::string("cannot write ") + argv[3]);
        }
        return 0;
    }
    if (arguments.size() >= 5 && (arguments[0] == "table" || arguments[0] == "compact") &&
        (arguments.size() - 2) % 3 == 0) {
        std::vector<device_image> images;
        for (int i = 3; i + 2 < argc; i += 3) {
            device_image image{device_cases_number(argv[i]), device_cases_number(argv[i + 1]),
                               device_cases_read(argv[i + 2])};
            // Flips are placed from the size asked for; a shorter file would
            // put them out of bounds, and the good case would fail anyway.
            if (image.bytes.size() < device_cases_header_size + image.payloadSize) {
                device_cases_fail(std::string(argv[i + 2]) + " is shorter than its header and payload");
            }
            images.push_back(image);
        }
        if (arguments[0] == "compact") {
            device_cases_write_compact(argv[2], device_cases_build(images), images);
        } else {
            device_cases_write(argv[2], device_cases_build(images));
        }
        return 0;
    }
    std::fprintf(stderr,
                 "usage: glimbrel_device_cases payload <size> <file>\n"
                 "       glimbrel_device_cases table <output.c> {<payload size> <load address> <image>}...\n"
                 "       glimbrel_device_cases compact <output.c> {<payload size> <load address> <image>}...\n");
    return 2;
}
