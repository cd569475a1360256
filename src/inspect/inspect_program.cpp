#include "inspect/inspect_program.h"

#include "inspect/inspect_report.h"
#include "inspect/json_text.h"
#include "io/file_stream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The program's bytes are made and compared this much at a time: small
// enough to stay in cache beside the scan's chunk, large enough that the
// reader's lookups cost little per byte.
constexpr std::size_t s_blockSize = std::size_t{64} << 10;

// What a file of unknown size (a pipe, a FIFO) is first read into.
constexpr std::size_t s_firstCapacity = std::size_t{64} << 10;

constexpr std::uint8_t s_elfMagic[4] = {0x7F, 'E', 'L', 'F'};

std::uint64_t inspect_program_section_start(const elf_program* program, const elf_program_section& section)
{
    return section.loadAddress - program->lowestAddress;
}

std::uint64_t inspect_program_section_end(const elf_program* program, const elf_program_section& section)
{
    return inspect_program_section_start(program, section) + section.size;
}

std::string inspect_program_section_name(const elf_program_section* section)
{
    return inspect_report_text_name(elf_program_section_label(section));
}

// Where image offset `offset` lies: "in .text", or "in a gap between .text
// and .data".
std::string inspect_program_place(const elf_program* program, std::uint64_t offset)
{
    if (const elf_program_section* section = elf_program_section_at(program, offset)) {
        return "in " + inspect_program_section_name(section);
    }
    const elf_program_neighbours around = elf_program_sections_around(program, offset);
    if (around.before == nullptr || around.after == nullptr) {
        return "in a gap";
    }
    return "in a gap between " + inspect_program_section_name(around.before) + " and " +
           inspect_program_section_name(around.after);
}

// The program's memory from image offset `position` on, which may start
// before the image (a start below its lowest address): zero outside it.
void inspect_program_memory(const inspect_program_check* check, std::int64_t position, std::uint8_t* out,
                            std::size_t count)
{
    std::size_t done = 0;
    if (position < 0) {
        const std::uint64_t before = static_cast<std::uint64_t>(-position);
        done = before < count ? static_cast<std::size_t>(before) : count;
        std::memset(out, 0, done);
    }
    if (done == count) {
        return;
    }
    const std::uint64_t from = static_cast<std::uint64_t>(position + static_cast<std::int64_t>(done));
    const std::uint64_t image = check->program.imageSize;
    const std::uint64_t left = from < image ? image - from : 0;
    const std::size_t inside = left < count - done ? static_cast<std::size_t>(left) : count - done;
    elf_program_image_bytes(&check->program, check->file, from, out + done, inside);
    std::memset(out + done + inside, 0, count - done - inside);
}

// Counts the bytes of `found` that differ from `expected` at image offset
// `offset`, and keeps what the hints need to know of them. A payload whose
// gaps are erased differs in every gap byte, hundreds of MiB of them where
// flash and RAM lie far apart, so the count and the hints' tests run in
// loops the compiler vectorises, and only a block that holds section bytes
// has its differing bytes looked up one by one.
void inspect_program_note_differences(inspect_program_check* check, std::uint64_t offset, const std::uint8_t* expected,
                                      const std::uint8_t* found, std::size_t count)
{
    std::size_t first = 0;
    while (first < count && expected[first] == found[first]) {
        ++first;
    }
    if (first == count) {
        return;
    }
    if (check->differing == 0) {
        check->firstOffset = offset + first;
        check->firstExpected = expected[first];
        check->firstFound = found[first];
    }
    // Byte flags and no branches: so written, GCC 12 vectorises the loop, and
    // 512 MiB of erased gap took 0.20 s on an AMD EPYC instead of 0.89 s.
    std::uint64_t differing = 0;
    std::uint8_t zeros_for_ff = 1;
    std::uint8_t all_ff = 1;
    for (std::size_t i = first; i < count; ++i) {
        const auto differs = static_cast<std::uint8_t>(expected[i] != found[i]);
        const auto was_ff = static_cast<std::uint8_t>(expected[i] == 0xFF);
        const auto is_zero = static_cast<std::uint8_t>(found[i] == 0x00);
        const auto is_ff = static_cast<std::uint8_t>(found[i] == 0xFF);
        differing += differs;
        zeros_for_ff &= static_cast<std::uint8_t>((differs ^ 1u) | (was_ff & is_zero));
        all_ff &= static_cast<std::uint8_t>((differs ^ 1u) | is_ff);
    }
    check->differing += differing;
    check->allZerosForFF = check->allZerosForFF && zeros_for_ff != 0;
    if (!check->allErasedGaps) {
        return;
    }
    if (all_ff == 0) {
        check->allErasedGaps = false;
        return;
    }
    // The blocks come in order, so the sections before one are never looked
    // at again.
    const elf_program* program = &check->program;
    const std::size_t sections = program->sections.size();
    const auto skip_sections_before = [&](std::uint64_t at) {
        while (check->sectionNext < sections &&
               inspect_program_section_end(program, program->sections[check->sectionNext]) <= at) {
            ++check->sectionNext;
        }
    };
    const auto in_section = [&](std::uint64_t at) {
        return check->sectionNext < sections &&
               inspect_program_section_start(program, program->sections[check->sectionNext]) <= at;
    };
    skip_sections_before(offset + first);
    if (check->sectionNext == sections ||
        inspect_program_section_start(program, program->sections[check->sectionNext]) >= offset + count) {
        return; // the block's differing bytes all lie in a gap
    }
    for (std::size_t i = first; i < count && check->allErasedGaps; ++i) {
        if (expected[i] != found[i]) {
            skip_sections_before(offset + i);
            check->allErasedGaps = !in_section(offset + i);
        }
    }
}

void inspect_program_add(inspect_verdict_problems* problems, const inspect_verdict_problem& problem)
{
    if (problems->count < inspect_verdict_max_problems) {
        problems->items[problems->count++] = problem;
    }
}

} // namespace

inspect_program_trouble inspect_program_load(inspect_program_check* check, const char* path, int* error,
                                             std::string* problem)
{
    *check = {};
    check->path = path;
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        *error = file_stream_error();
        return inspect_program_trouble::open;
    }
    // A regular file is read in one go, one byte more than its size so that
    // its end is seen in the same read; anything else grows the buffer.
    std::int64_t size = 0;
    std::size_t capacity = s_firstCapacity;
    if (file_stream_is_regular(stream, &size) && size >= 0 &&
        static_cast<std::uint64_t>(size) < SIZE_MAX - s_firstCapacity) {
        capacity = static_cast<std::size_t>(size) + 1;
    }
    inspect_program_trouble trouble = inspect_program_trouble::none;
    std::size_t held = 0;
    check->file = static_cast<std::uint8_t*>(std::malloc(capacity));
    // A file that does not start as an ELF file does is read no further: a
    // device such as /dev/zero would otherwise fill the memory, and a pipe
    // whose writer stays open would never end.
    bool more = check->file != nullptr;
    if (more) {
        const std::size_t first = capacity < sizeof s_elfMagic ? capacity : sizeof s_elfMagic;
        held = std::fread(check->file, 1, first, stream);
        if (std::ferror(stream)) {
            *error = file_stream_error();
            trouble = inspect_program_trouble::read;
        }
        more = trouble == inspect_program_trouble::none && held == sizeof s_elfMagic &&
               std::memcmp(check->file, s_elfMagic, sizeof s_elfMagic) == 0;
    }
    while (more) {
        held += std::fread(check->file + held, 1, capacity - held, stream);
        if (std::ferror(stream)) {
            *error = file_stream_error();
            trouble = inspect_program_trouble::read;
            break;
        }
        // fread stops short only at the end of the file.
        if (held < capacity) {
            break;
        }
        auto* grown =
            capacity <= SIZE_MAX / 2 ? static_cast<std::uint8_t*>(std::realloc(check->file, capacity * 2)) : nullptr;
        if (grown == nullptr) {
            trouble = inspect_program_trouble::memory;
            break;
        }
        check->file = grown;
        capacity *= 2;
    }
    if (check->file == nullptr) {
        trouble = inspect_program_trouble::memory;
    }
    std::fclose(stream);
    check->fileSize = held;
    if (trouble != inspect_program_trouble::none) {
        return trouble;
    }
    check->block = static_cast<std::uint8_t*>(std::malloc(s_blockSize));
    if (check->block == nullptr) {
        return inspect_program_trouble::memory;
    }
    if (!elf_program_read(check->file, check->fileSize, &check->program, problem)) {
        return inspect_program_trouble::not_a_program;
    }
    return inspect_program_trouble::none;
}

void inspect_program_free(inspect_program_check* check)
{
    std::free(check->file);
    std::free(check->block);
    check->file = nullptr;
    check->block = nullptr;
}

void inspect_program_start(inspect_program_check* check, const boot_header* header)
{
    const std::uint64_t payload = header->payloadSize;
    const std::uint64_t image = check->program.imageSize;
    const std::uint64_t lowest = check->program.lowestAddress;
    check->judged = header->magic == boot_header_magic;
    check->payloadSize = payload;
    check->loadAddress = header->loadAddress;
    check->fed = 0;
    check->compared = 0;
    check->differing = 0;
    check->allErasedGaps = true;
    check->allZerosForFF = true;
    check->sectionNext = 0;
    check->hint = inspect_program_hint::none;
    check->fileCandidate = payload == check->fileSize;
    // The image from another start to its end has the payload's length only
    // from the one start S with S + payloadSize = lowest + imageSize; that
    // is the only other start worth comparing, and only where the header or
    // a section names it.
    check->startCandidate = false;
    check->startSection = nullptr;
    constexpr std::uint64_t s_shiftLimit = std::uint64_t{1} << 62;
    if (payload == image || (image > payload && image - payload > s_shiftLimit) ||
        (payload > image && payload - image > lowest)) {
        return;
    }
    check->startShift =
        image > payload ? static_cast<std::int64_t>(image - payload) : -static_cast<std::int64_t>(payload - image);
    check->startAddress = image > payload ? lowest + (image - payload) : lowest - (payload - image);
    if (check->startAddress == header->loadAddress) {
        check->startCandidate = true;
        return;
    }
    for (const elf_program_section& section : check->program.sections) {
        if (section.loadAddress == check->startAddress) {
            check->startCandidate = true;
            check->startSection = &section;
            return;
        }
    }
}

void inspect_program_update(inspect_program_check* check, const std::uint8_t* bytes, std::size_t count)
{
    const std::uint64_t start = check->fed;
    check->fed += count;
    if (check->fileCandidate) {
        check->fileCandidate = start + count <= check->fileSize && std::memcmp(bytes, check->file + start, count) == 0;
    }
    const std::uint64_t image = check->program.imageSize;
    const std::uint64_t left = start < image ? image - start : 0;
    const std::size_t within = left < count ? static_cast<std::size_t>(left) : count;
    check->compared += within;
    for (std::size_t done = 0; done < within;) {
        const std::size_t take = within - done < s_blockSize ? within - done : s_blockSize;
        elf_program_image_bytes(&check->program, check->file, start + done, check->block, take);
        if (std::memcmp(check->block, bytes + done, take) != 0) {
            inspect_program_note_differences(check, start + done, check->block, bytes + done, take);
        }
        done += take;
    }
    // Only a payload that differs gets the hint, but the bytes are gone by
    // the time that is known; the other start dies at its first difference,
    // which in code comes within a few bytes.
    for (std::size_t done = 0; check->startCandidate && done < count;) {
        const std::size_t take = count - done < s_blockSize ? count - done : s_blockSize;
        inspect_program_memory(check, check->startShift + static_cast<std::int64_t>(start + done), check->block, take);
        check->startCandidate = std::memcmp(check->block, bytes + done, take) == 0;
        done += take;
    }
}

void inspect_program_finish(inspect_program_check* check)
{
    const bool whole = check->fed == check->payloadSize;
    const bool differs = check->differing != 0 || check->payloadSize != check->program.imageSize;
    if (!differs || !check->judged) {
        check->hint = inspect_program_hint::none;
    } else if (whole && check->fileCandidate) {
        check->hint = inspect_program_hint::elf_file;
    } else if (whole && check->startCandidate) {
        check->hint = inspect_program_hint::other_start;
    } else if (check->differing != 0 && check->allErasedGaps) {
        check->hint = inspect_program_hint::gaps_erased;
    } else if (check->differing != 0 && check->allZerosForFF) {
        check->hint = inspect_program_hint::zeros_for_ff;
    }
}

void inspect_program_list(const inspect_program_check* check, const boot_header* header,
                          const inspect_verdict_facts* facts, inspect_verdict_problems* problems)
{
    if (facts->imageLength < boot_header_size || !check->judged) {
        return;
    }
    const std::uint64_t lowest = check->program.lowestAddress;
    if (header->loadAddress != lowest) {
        inspect_program_add(problems, {boot_header_check::program_load_address, lowest, header->loadAddress, 0, 0});
    }
    if (check->differing != 0) {
        inspect_program_add(problems, {boot_header_check::program_bytes, check->firstExpected, check->firstFound,
                                       check->firstOffset, check->differing});
    }
    if (header->payloadSize != check->program.imageSize) {
        inspect_program_add(problems,
                            {boot_header_check::program_length, check->program.imageSize, header->payloadSize, 0, 0});
    }
}

std::string inspect_program_problem_text(const inspect_verdict_problem* problem, const inspect_program_check* check)
{
    const inspect_verdict_problem& p = *problem;
    const std::uint64_t apart = p.found > p.expected ? p.found - p.expected : p.expected - p.found;
    const char* way = p.found > p.expected ? "above" : "below";
    switch (p.check) {
    case boot_header_check::program_load_address:
        return "loadAddress: expected " + inspect_report_hex(p.expected, 8) +
               " (the program's lowest load address), found " + inspect_report_hex(p.found, 8) +
               ": the image would be loaded " + inspect_report_hex(apart, 1) + " bytes " + way +
               " where the program is linked";
    case boot_header_check::program_bytes:
        return "payload: " + inspect_report_count(p.count, "byte differs", "bytes differ") +
               " from the program's image over the " + std::to_string(check->compared) +
               " bytes both have, the first at payload offset " + std::to_string(p.offset) + " (address " +
               inspect_report_hex(check->program.lowestAddress + p.offset, 8) + ", " +
               inspect_program_place(&check->program, p.offset) + ") is " + inspect_report_hex(p.found & 0xFFu, 2) +
               " where the program has " + inspect_report_hex(p.expected & 0xFFu, 2);
    case boot_header_check::program_length:
        return "payloadSize: expected " + std::to_string(p.expected) + " (the program's image length), found " +
               std::to_string(p.found) + ": the payload is " + inspect_report_count(apart, "byte", "bytes") + " " +
               (p.found > p.expected ? "longer" : "shorter") + " than the program's image";
    default:
        break;
    }
    return {};
}

std::string inspect_program_hint_text(const inspect_program_check* check)
{
    switch (check->hint) {
    case inspect_program_hint::none:
        break;
    case inspect_program_hint::elf_file:
        return "the payload is the program's ELF file itself, not its binary image: objcopy -O binary makes the "
               "image from the ELF file";
    case inspect_program_hint::other_start:
        return "the payload is the program's image from " + inspect_report_hex(check->startAddress, 8) + " (" +
               (check->startSection != nullptr
                    ? "where " + inspect_program_section_name(check->startSection) + " starts"
                    : std::string("the header's loadAddress")) +
               ") to its end, not from its lowest load address " + inspect_report_hex(check->program.lowestAddress, 8);
    case inspect_program_hint::gaps_erased:
        return "every differing byte is 0xFF in a gap between the program's sections, where its image holds 0x00: "
               "the gaps were filled with 0xFF (as objcopy --gap-fill 0xFF does) or left as erased flash";
    case inspect_program_hint::zeros_for_ff:
        return "every differing byte is 0x00 where the program holds 0xFF: the program's 0xFF bytes (a linker "
               "script's FILL, erased-flash values) were taken for gaps and written as 0x00";
    }
    return {};
}

std::string inspect_program_section_at(const inspect_program_check* check, std::uint64_t offset)
{
    const elf_program_section* section = elf_program_section_at(&check->program, offset);
    return section != nullptr ? elf_program_section_label(section) : std::string();
}

std::string inspect_program_report_text(const inspect_program_check* check)
{
    return inspect_report_text_name(check->path) + ", lowest load address " +
           inspect_report_hex(check->program.lowestAddress, 8) + ", image length " +
           std::to_string(check->program.imageSize);
}

std::string inspect_program_report_json(const inspect_program_check* check)
{
    if (check == nullptr) {
        return ",\"program\":null,\"programHint\":null";
    }
    const std::string hint = inspect_program_hint_text(check);
    return ",\"program\":{\"path\":" + json_text_string(check->path) + ",\"lowestLoadAddress\":\"" +
           inspect_report_hex(check->program.lowestAddress, 8) +
           "\",\"imageLength\":" + std::to_string(check->program.imageSize) +
           ",\"compared\":" + std::to_string(check->compared) + ",\"differing\":" + std::to_string(check->differing) +
           ",\"firstDifferingOffset\":" + (check->differing != 0 ? std::to_string(check->firstOffset) : "null") +
           ",\"pathBase64\":" + json_text_exact_bytes(check->path) +
           "},\"programHint\":" + (hint.empty() ? std::string("null") : json_text_string(hint));
}
