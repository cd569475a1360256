// libFuzzer target: arbitrary bytes taken as an ELF file. The reader must
// refuse them with a problem or accept them; an accepted program must keep
// its promises: sections sorted by load address, disjoint, non-empty and
// inside the file, the lowest address the first one's, the image size the
// last one's end. Around each section's ends (where off-by-one errors live)
// the image bytes, the section at each offset and its neighbours must be
// those of a plain scan over the section list.
#include "elf/elf_program.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// The byte at image offset `offset` and the section holding it, found by
// walking every section.
std::uint8_t scan_byte(const elf_program* program, const std::uint8_t* file, std::uint64_t offset,
                       const elf_program_section** holder)
{
    *holder = nullptr;
    for (const elf_program_section& s : program->sections) {
        const std::uint64_t start = s.loadAddress - program->lowestAddress;
        if (offset >= start && offset - start < s.size) {
            *holder = &s;
            return file[s.fileOffset + (offset - start)];
        }
    }
    return 0;
}

void check_around(const elf_program* program, const std::uint8_t* file, std::uint64_t centre)
{
    // A window of 8 bytes from 4 below `centre`, clamped at 0 and 2^64 - 1.
    constexpr std::uint64_t half = 4;
    const std::uint64_t from = centre < half ? 0 : centre - half;
    std::uint8_t window[2 * half];
    std::size_t count = sizeof window;
    if (~std::uint64_t{0} - from < count) {
        count = static_cast<std::size_t>(~std::uint64_t{0} - from);
    }
    elf_program_image_bytes(program, file, from, window, count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t offset = from + i;
        const elf_program_section* holder = nullptr;
        require(window[i] == scan_byte(program, file, offset, &holder));
        require(elf_program_section_at(program, offset) == holder);
        const elf_program_neighbours around = elf_program_sections_around(program, offset);
        const elf_program_section* before = nullptr;
        const elf_program_section* after = nullptr;
        for (const elf_program_section& s : program->sections) {
            const std::uint64_t start = s.loadAddress - program->lowestAddress;
            if (start + s.size <= offset) {
                before = &s;
            }
            if (after == nullptr && start > offset) {
                after = &s;
            }
        }
        require(around.before == before && around.after == after);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    elf_program program{};
    std::string problem;
    if (!elf_program_read(data, size, &program, &problem)) {
        require(!problem.empty());
        return 0;
    }
    require(program.elfClass == 32 || program.elfClass == 64);
    require(!program.sections.empty());
    require(program.lowestAddress == program.sections.front().loadAddress);
    for (std::size_t i = 0; i < program.sections.size(); ++i) {
        const elf_program_section& s = program.sections[i];
        require(s.size > 0 && s.fileOffset <= size && s.size <= size - s.fileOffset);
        require(s.loadAddress + s.size > s.loadAddress);
        if (i > 0) {
            const elf_program_section& previous = program.sections[i - 1];
            require(previous.loadAddress + previous.size <= s.loadAddress);
        }
        require(elf_program_section_label(&s) == (s.name.empty() ? "section " + std::to_string(s.index) : s.name));
    }
    const elf_program_section& last = program.sections.back();
    require(program.imageSize == last.loadAddress + last.size - program.lowestAddress);

    // A file of 1 MiB holds some 25000 sections: check the ends of the first
    // ones only, so that each input stays quick.
    std::size_t checked = 0;
    for (const elf_program_section& s : program.sections) {
        if (++checked > 64) {
            break;
        }
        const std::uint64_t start = s.loadAddress - program.lowestAddress;
        check_around(&program, data, start);
        check_around(&program, data, start + s.size);
        // The section's bytes whole, as they are in the file (up to 4 KiB).
        std::uint8_t copy[4096];
        const std::size_t count = s.size < sizeof copy ? static_cast<std::size_t>(s.size) : sizeof copy;
        elf_program_image_bytes(&program, data, start, copy, count);
        require(std::memcmp(copy, data + s.fileOffset, count) == 0);
    }
    check_around(&program, data, ~std::uint64_t{0});
    return 0;
}
