#include "elf/elf_program.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t s_shtNull = 0;
constexpr std::uint32_t s_shtSymtab = 2;
constexpr std::uint32_t s_shtNobits = 8;
constexpr std::uint16_t s_etRel = 1;
constexpr std::uint16_t s_etDyn = 3;
constexpr std::uint64_t s_shfAlloc = 0x2;
constexpr std::uint64_t s_shfTls = 0x400;
constexpr std::uint32_t s_ptLoad = 1;
constexpr std::uint32_t s_ptTls = 7;
// Extended numbering: with more than 0xfeff sections or 0xfffe program
// headers, the real counts and the name table's index are in section 0.
constexpr std::uint16_t s_pnXnum = 0xffff;
constexpr std::uint16_t s_shnXindex = 0xffff;

// Each section is matched against each load segment, as BFD does; a file
// can hold some 10^5 of each, so the product is bounded. Linked programs
// have tens of each; 2^24 pairs take 16 ms (on an AMD EPYC).
constexpr std::uint64_t s_matchLimit = std::uint64_t{1} << 24;

struct elf_program_reader {
    const std::uint8_t* file;
    std::size_t size;
    bool bigEndian;
    bool is64;
};

// The fields of a program header that decide a section's load address.
struct elf_program_segment {
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t vaddr;
    std::uint64_t paddr;
    std::uint64_t filesz;
    std::uint64_t memsz;
};

// `width` bytes at `at` in the file's byte order; the caller has checked the bounds.
std::uint64_t elf_program_get(const elf_program_reader* reader, std::uint64_t at, std::size_t width)
{
    const std::uint8_t* bytes = reader->file + at;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t index = reader->bigEndian ? i : width - 1 - i;
        value = (value << 8) | bytes[index];
    }
    return value;
}

std::uint32_t elf_program_get32(const elf_program_reader* reader, std::uint64_t at)
{
    return static_cast<std::uint32_t>(elf_program_get(reader, at, 4));
}

// An address, offset or size: 4 bytes in ELF32, 8 in ELF64.
std::uint64_t elf_program_get_word(const elf_program_reader* reader, std::uint64_t at)
{
    return elf_program_get(reader, at, reader->is64 ? 8 : 4);
}

// Whether `length` bytes at `offset` lie inside the file, without the sum
// wrapping.
bool elf_program_within(const elf_program_reader* reader, std::uint64_t offset, std::uint64_t length)
{
    return offset <= reader->size && length <= reader->size - offset;
}

std::string elf_program_hex(std::uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

std::string elf_program_class_name(const elf_program_reader* reader)
{
    return reader->is64 ? "ELF64" : "ELF32";
}

// The name at `offset` in the name table at `table` (`table_size` bytes,
// inside the file), or false with the problem. Sections can share one name,
// so a hostile file could make every one of 10^5 sections copy (and search)
// the same megabyte: `*budget` holds how many bytes of names are still
// allowed, and neither the search nor the copy goes past it.
bool elf_program_name(const elf_program_reader* reader, std::uint64_t table, std::uint64_t table_size,
                      std::uint64_t offset, std::uint64_t index, std::uint64_t* budget, std::string* name,
                      std::string* problem)
{
    if (offset >= table_size) {
        *problem = "section " + std::to_string(index) + "'s name starts past the end of the section name table";
        return false;
    }
    const auto* start = reader->file + table + offset;
    const std::uint64_t left = table_size - offset;
    const bool within_budget = left <= *budget;
    const auto length = static_cast<std::size_t>(within_budget ? left : *budget + 1);
    const void* end = std::memchr(start, 0, length);
    if (end == nullptr && !within_budget) {
        *problem = "the section names add up to more bytes than the file holds";
        return false;
    }
    if (end == nullptr) {
        *problem = "section " + std::to_string(index) + "'s name is not terminated within the section name table";
        return false;
    }
    *budget -= static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(end) - start);
    name->assign(reinterpret_cast<const char*>(start),
                 static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - start));
    return true;
}

// The load address BFD gives an allocated section with contents: in a
// segment, the segment's p_paddr plus the section's file offset within it
// (not its address offset: a segment can pack code linked for several VMAs);
// outside every segment, or when the linker left every p_paddr 0 over more
// than one segment, its VMA. A TLS section takes its PT_TLS segment,
// everything else a PT_LOAD one; the first segment that holds it by file
// offset and by address wins (a later one only where the first one's sums
// wrapped). The arithmetic wraps at 2^64 as BFD's does, also for ELF32,
// whose load addresses BFD does not cut back to 32 bits.
std::uint64_t elf_program_lma(const std::vector<elf_program_segment>& segments, bool lma_is_vma, std::uint64_t flags,
                              std::uint64_t address, std::uint64_t offset, std::uint64_t size)
{
    if (lma_is_vma) {
        return address;
    }
    const bool tls = (flags & s_shfTls) != 0;
    std::uint64_t lma = address;
    for (const elf_program_segment& segment : segments) {
        if (segment.type != (tls ? s_ptTls : s_ptLoad)) {
            continue;
        }
        const bool in_file = offset >= segment.offset && offset - segment.offset + size <= segment.filesz;
        const bool in_memory = address >= segment.vaddr && address - segment.vaddr + size <= segment.memsz;
        if (in_file && in_memory) {
            lma = segment.paddr + (offset - segment.offset);
            // BFD goes on to a later segment only where the sums wrapped.
            if (address + size <= segment.vaddr + segment.memsz) {
                break;
            }
        }
    }
    return lma;
}

std::string elf_program_label(const std::string& name, std::uint64_t index)
{
    return name.empty() ? "section " + std::to_string(index) : name;
}

} // namespace

bool elf_program_read(const std::uint8_t* file, std::size_t size, elf_program* program, std::string* problem)
{
    *program = {};
    static const std::uint8_t magic[4] = {0x7F, 'E', 'L', 'F'};
    if (size < sizeof magic || std::memcmp(file, magic, sizeof magic) != 0) {
        *problem = "not an ELF file";
        return false;
    }
    if (size < 16) {
        *problem = "truncated: the ELF header ends past the end of the file";
        return false;
    }
    if (file[4] != 1 && file[4] != 2) {
        *problem = "unknown ELF class " + std::to_string(file[4]) + " (neither 32- nor 64-bit)";
        return false;
    }
    if (file[5] != 1 && file[5] != 2) {
        *problem = "unknown ELF byte order " + std::to_string(file[5]) + " (neither little- nor big-endian)";
        return false;
    }
    elf_program_reader reader{file, size, file[5] == 2, file[4] == 2};
    const elf_program_reader* r = &reader;
    const bool is64 = reader.is64;
    const std::size_t ehdr_size = is64 ? 64 : 52;
    const std::size_t phdr_size = is64 ? 56 : 32;
    const std::size_t shdr_size = is64 ? 64 : 40;
    if (size < ehdr_size) {
        *problem = "truncated: the ELF header ends past the end of the file";
        return false;
    }
    const std::uint64_t phoff = elf_program_get_word(r, is64 ? 32 : 28);
    const std::uint64_t shoff = elf_program_get_word(r, is64 ? 40 : 32);
    const std::uint64_t phentsize = elf_program_get(r, is64 ? 54 : 42, 2);
    const std::uint64_t e_phnum = elf_program_get(r, is64 ? 56 : 44, 2);
    const std::uint64_t shentsize = elf_program_get(r, is64 ? 58 : 46, 2);
    const std::uint64_t e_shnum = elf_program_get(r, is64 ? 60 : 48, 2);
    const std::uint64_t e_shstrndx = elf_program_get(r, is64 ? 62 : 50, 2);
    const bool shared_object = elf_program_get(r, 16, 2) == s_etDyn;
    const bool object_file = elf_program_get(r, 16, 2) == s_etRel;

    // Section 0 holds the counts that do not fit the ELF header.
    std::uint64_t shnum = 0;
    std::uint64_t phnum = e_phnum;
    std::uint64_t shstrndx = 0;
    if (shoff != 0) {
        if (shentsize < shdr_size) {
            *problem = "the section header size " + std::to_string(shentsize) + " is smaller than an " +
                       elf_program_class_name(r) + " section header (" + std::to_string(shdr_size) + " bytes)";
            return false;
        }
        if (!elf_program_within(r, shoff, shentsize)) {
            *problem = "truncated: the section headers end past the end of the file";
            return false;
        }
        shnum = e_shnum != 0 ? e_shnum : elf_program_get_word(r, shoff + (is64 ? 32 : 20));
        shstrndx = e_shstrndx != s_shnXindex ? e_shstrndx : elf_program_get32(r, shoff + (is64 ? 40 : 24));
        if (e_phnum == s_pnXnum) {
            phnum = elf_program_get32(r, shoff + (is64 ? 44 : 28));
        }
        if (shnum > (size - shoff) / shentsize) {
            *problem = "truncated: the section headers end past the end of the file";
            return false;
        }
    } else if (e_phnum == s_pnXnum) {
        *problem = "the program header count is kept in section 0, but the file has no section headers";
        return false;
    }

    if (phnum != 0) {
        if (phentsize < phdr_size) {
            *problem = "the program header size " + std::to_string(phentsize) + " is smaller than an " +
                       elf_program_class_name(r) + " program header (" + std::to_string(phdr_size) + " bytes)";
            return false;
        }
        // phnum < 2^32 and phentsize < 2^16: the product cannot wrap.
        if (!elf_program_within(r, phoff, phnum * phentsize)) {
            *problem = "truncated: the program headers end past the end of the file";
            return false;
        }
    }
    if (shnum == 0) {
        *problem = "no loadable bytes: the file has no section headers";
        return false;
    }

    // The segments that can hold a section, and BFD's rule for linkers that
    // leave every p_paddr 0: with more than one non-empty PT_LOAD, the
    // sections keep their VMAs (the segments would otherwise all load at 0).
    std::vector<elf_program_segment> segments;
    bool all_paddr_zero = true;
    std::uint64_t nonempty_loads = 0;
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t at = phoff + i * phentsize;
        elf_program_segment segment{};
        segment.type = elf_program_get32(r, at);
        segment.offset = elf_program_get_word(r, at + (is64 ? 8 : 4));
        segment.vaddr = elf_program_get_word(r, at + (is64 ? 16 : 8));
        segment.paddr = elf_program_get_word(r, at + (is64 ? 24 : 12));
        segment.filesz = elf_program_get_word(r, at + (is64 ? 32 : 16));
        segment.memsz = elf_program_get_word(r, at + (is64 ? 40 : 20));
        all_paddr_zero = all_paddr_zero && segment.paddr == 0;
        if (segment.type == s_ptLoad && segment.memsz != 0) {
            ++nonempty_loads;
        }
        if (segment.type == s_ptLoad || segment.type == s_ptTls) {
            segments.push_back(segment);
        }
    }
    const bool lma_is_vma = all_paddr_zero && nonempty_loads > 1;

    std::uint64_t names = 0;
    std::uint64_t names_size = 0;
    if (shstrndx != 0) {
        if (shstrndx >= shnum) {
            *problem = "the section name table's index " + std::to_string(shstrndx) +
                       " is out of range (the file has " + std::to_string(shnum) + " sections)";
            return false;
        }
        const std::uint64_t at = shoff + shstrndx * shentsize;
        names = elf_program_get_word(r, at + (is64 ? 24 : 16));
        names_size = elf_program_get32(r, at + 4) == s_shtNobits ? 0 : elf_program_get_word(r, at + (is64 ? 32 : 20));
        if (!elf_program_within(r, names, names_size)) {
            *problem = "truncated: the section name table ends past the end of the file";
            return false;
        }
    }

    std::uint64_t matches = 0;
    std::uint64_t name_budget = size;
    for (std::uint64_t i = 1; i < shnum; ++i) {
        const std::uint64_t at = shoff + i * shentsize;
        const std::uint32_t type = elf_program_get32(r, at + 4);
        const std::uint64_t flags = elf_program_get_word(r, at + 8);
        const std::uint64_t section_size = elf_program_get_word(r, at + (is64 ? 32 : 20));
        // BFD makes no section of the name table, of an inactive header or,
        // but in a shared object, of the symbol table; NOBITS has no bytes in
        // the file.
        if (i == shstrndx || type == s_shtNull || (type == s_shtSymtab && !shared_object) || type == s_shtNobits ||
            (flags & s_shfAlloc) == 0 || section_size == 0) {
            continue;
        }
        elf_program_section section{};
        section.index = i;
        section.size = section_size;
        section.fileOffset = elf_program_get_word(r, at + (is64 ? 24 : 16));
        if (shstrndx != 0 && !elf_program_name(r, names, names_size, elf_program_get32(r, at), i, &name_budget,
                                               &section.name, problem)) {
            return false;
        }
        const std::string label = elf_program_label(section.name, i);
        if (!elf_program_within(r, section.fileOffset, section.size)) {
            *problem = "truncated: section " + label + " ends past the end of the file";
            return false;
        }
        matches += lma_is_vma ? 0 : segments.size();
        if (matches > s_matchLimit) {
            *problem = "too many sections and segments to match (over " + std::to_string(s_matchLimit) + " pairs)";
            return false;
        }
        const std::uint64_t address = elf_program_get_word(r, at + (is64 ? 16 : 12));
        section.loadAddress = elf_program_lma(segments, lma_is_vma, flags, address, section.fileOffset, section.size);
        if (section.loadAddress + section.size < section.loadAddress) {
            *problem = "section " + label + " at load address " + elf_program_hex(section.loadAddress) +
                       " ends past the top of the address space";
            return false;
        }
        program->sections.push_back(std::move(section));
    }
    if (program->sections.empty()) {
        *problem = "no loadable bytes: no allocated section has contents";
        return false;
    }

    std::vector<elf_program_section>& sections = program->sections;
    std::stable_sort(sections.begin(), sections.end(), [](const elf_program_section& a, const elf_program_section& b) {
        return a.loadAddress < b.loadAddress;
    });
    // objcopy writes overlapping sections over each other, the later header
    // winning; a linker refuses to make such a file, so one is malformed. An
    // object file given for its program has every section at 0: say so, as
    // the overlap alone does not tell what to give instead.
    for (std::size_t i = 1; i < sections.size(); ++i) {
        const elf_program_section& previous = sections[i - 1];
        if (sections[i].loadAddress < previous.loadAddress + previous.size) {
            *problem = "overlapping sections: " + elf_program_label(previous.name, previous.index) + " and " +
                       elf_program_label(sections[i].name, sections[i].index) + " share load address " +
                       elf_program_hex(sections[i].loadAddress);
            if (object_file) {
                *problem += "; the file is an object file (ET_REL), not a linked program: give the ELF file the "
                            "linker wrote";
            }
            return false;
        }
    }
    program->elfClass = is64 ? 64 : 32;
    program->bigEndian = reader.bigEndian;
    program->lowestAddress = sections.front().loadAddress;
    program->imageSize = sections.back().loadAddress + sections.back().size - program->lowestAddress;
    return true;
}

void elf_program_image_bytes(const elf_program* program, const std::uint8_t* file, std::uint64_t offset,
                             std::uint8_t* out, std::size_t count)
{
    if (count == 0) {
        return;
    }
    std::memset(out, 0, count);
    const std::vector<elf_program_section>& sections = program->sections;
    // The first section that ends above `offset`; sections are sorted and
    // disjoint, so their ends are sorted too.
    auto it = std::partition_point(sections.begin(), sections.end(), [&](const elf_program_section& s) {
        return s.loadAddress - program->lowestAddress + s.size <= offset;
    });
    for (; it != sections.end(); ++it) {
        const std::uint64_t start = it->loadAddress - program->lowestAddress;
        if (start >= offset && start - offset >= count) {
            break;
        }
        // The overlap of [start, start + size) with [offset, offset + count),
        // counted from whichever begins later.
        const std::uint64_t from = start > offset ? start : offset;
        const std::uint64_t into_out = from - offset;
        const std::uint64_t into_section = from - start;
        const std::uint64_t section_left = it->size - into_section;
        const std::uint64_t out_left = count - into_out;
        const std::uint64_t length = section_left < out_left ? section_left : out_left;
        std::memcpy(out + into_out, file + it->fileOffset + into_section, static_cast<std::size_t>(length));
    }
}

const elf_program_section* elf_program_section_at(const elf_program* program, std::uint64_t offset)
{
    const std::vector<elf_program_section>& sections = program->sections;
    auto it = std::partition_point(sections.begin(), sections.end(), [&](const elf_program_section& s) {
        return s.loadAddress - program->lowestAddress + s.size <= offset;
    });
    if (it == sections.end() || it->loadAddress - program->lowestAddress > offset) {
        return nullptr;
    }
    return &*it;
}

elf_program_neighbours elf_program_sections_around(const elf_program* program, std::uint64_t offset)
{
    const std::vector<elf_program_section>& sections = program->sections;
    const auto ends_at_or_below =
        std::partition_point(sections.begin(), sections.end(), [&](const elf_program_section& s) {
            return s.loadAddress - program->lowestAddress + s.size <= offset;
        });
    const auto starts_above = std::partition_point(sections.begin(), sections.end(), [&](const elf_program_section& s) {
        return s.loadAddress - program->lowestAddress <= offset;
    });
    elf_program_neighbours around{};
    around.before = ends_at_or_below == sections.begin() ? nullptr : &*(ends_at_or_below - 1);
    around.after = starts_above == sections.end() ? nullptr : &*starts_above;
    return around;
}

std::string elf_program_section_label(const elf_program_section* section)
{
    return elf_program_label(section->name, section->index);
}
