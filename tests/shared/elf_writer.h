// A small ELF writer for tests: an ELF32 or ELF64 file of either byte order,
// built from a list of sections and segments, so that tests can make exact
// programs (and, patching the result, exact malformed ones) without a
// toolchain. It writes what it is told: nothing is checked, so that hostile
// files are as easy to make as valid ones.
//
// File layout: the ELF header, the program headers right after it, the
// sections' bytes in list order (each at its `offset`, or, where that is 0,
// after the previous one at its `align`), the section name table, then the
// section headers (index 0 the null section, the list's sections from 1, the
// name table last). elf_writer_file says where each part went. From 0xffff
// program headers or 0xff00 sections on, the counts go to section 0 as ELF's
// extended numbering has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint32_t elf_writer_sht_progbits = 1;
inline constexpr std::uint32_t elf_writer_sht_strtab = 3;
inline constexpr std::uint32_t elf_writer_sht_nobits = 8;
inline constexpr std::uint64_t elf_writer_shf_write = 0x1;
inline constexpr std::uint64_t elf_writer_shf_alloc = 0x2;
inline constexpr std::uint64_t elf_writer_shf_execinstr = 0x4;
inline constexpr std::uint64_t elf_writer_shf_tls = 0x400;
inline constexpr std::uint32_t elf_writer_pt_load = 1;
inline constexpr std::uint32_t elf_writer_pt_tls = 7;

struct elf_writer_section {
    std::string name;
    std::uint32_t type = elf_writer_sht_progbits;
    std::uint64_t flags = elf_writer_shf_alloc;
    std::uint64_t address = 0;       // sh_addr, the VMA
    std::vector<std::uint8_t> bytes; // the contents in the file (none for SHT_NOBITS)
    std::uint64_t size = 0;          // sh_size; 0 takes bytes.size()
    std::uint64_t offset = 0;        // sh_offset; 0 places it after the previous section
    std::uint64_t align = 1;         // where offset is 0, the file offset is a multiple of this
    std::uint32_t link = 0;          // sh_link
    std::uint32_t info = 0;          // sh_info
    std::uint64_t entsize = 0;       // sh_entsize
};

// A program header. Where `sections` names sections (indexes into the
// program's list, 0-based, in address order), offset, filesz and memsz cover
// them and vaddr is the first one's address; the other fields are as given.
struct elf_writer_segment {
    std::uint32_t type = elf_writer_pt_load;
    std::uint64_t paddr = 0;
    std::vector<std::size_t> sections;
    std::uint64_t offset = 0;
    std::uint64_t vaddr = 0;
    std::uint64_t filesz = 0;
    std::uint64_t memsz = 0;
    std::uint32_t flags = 0x5; // PF_R | PF_X
    std::uint64_t align = 1;
};

struct elf_writer_program {
    std::uint8_t elfClass = 32; // 32 or 64
    bool bigEndian = false;
    std::uint16_t type = 2;    // ET_EXEC
    std::uint16_t machine = 0; // 0 picks EM_ARM, EM_AARCH64 or EM_S390 by class and byte order
    std::vector<elf_writer_section> sections;
    std::vector<elf_writer_segment> segments;
    bool sectionNames = true; // false: no name table, e_shstrndx 0
};

struct elf_writer_file {
    std::vector<std::uint8_t> bytes;
    std::uint64_t phoff;                       // the program headers
    std::uint64_t shoff;                       // the section headers
    std::uint64_t shstrtabOffset;              // the section name table's bytes
    std::vector<std::uint64_t> sectionOffsets; // each listed section's sh_offset
};

// The ELF header's fields that tests patch, by class: where each is and how wide.
struct elf_writer_field {
    std::size_t at;
    std::size_t width;
};
inline elf_writer_field elf_writer_ehdr_field(std::uint8_t elfClass, const char* name)
{
    const bool is64 = elfClass == 64;
    const std::string n = name;
    if (n == "e_phoff") {
        return {is64 ? 32u : 28u, is64 ? 8u : 4u};
    }
    if (n == "e_shoff") {
        return {is64 ? 40u : 32u, is64 ? 8u : 4u};
    }
    if (n == "e_phentsize") {
        return {is64 ? 54u : 42u, 2};
    }
    if (n == "e_type") {
        return {16, 2};
    }
    if (n == "e_phnum") {
        return {is64 ? 56u : 44u, 2};
    }
    if (n == "e_shentsize") {
        return {is64 ? 58u : 46u, 2};
    }
    if (n == "e_shnum") {
        return {is64 ? 60u : 48u, 2};
    }
    if (n == "e_shstrndx") {
        return {is64 ? 62u : 50u, 2};
    }
    return {0, 0};
}

// A section header's fields, as an offset within the header.
inline elf_writer_field elf_writer_shdr_field(std::uint8_t elfClass, const char* name)
{
    const bool is64 = elfClass == 64;
    const std::string n = name;
    if (n == "sh_name") {
        return {0, 4};
    }
    if (n == "sh_type") {
        return {4, 4};
    }
    if (n == "sh_flags") {
        return {8, is64 ? 8u : 4u};
    }
    if (n == "sh_addr") {
        return {is64 ? 16u : 12u, is64 ? 8u : 4u};
    }
    if (n == "sh_offset") {
        return {is64 ? 24u : 16u, is64 ? 8u : 4u};
    }
    if (n == "sh_size") {
        return {is64 ? 32u : 20u, is64 ? 8u : 4u};
    }
    if (n == "sh_link") {
        return {is64 ? 40u : 24u, 4};
    }
    if (n == "sh_info") {
        return {is64 ? 44u : 28u, 4};
    }
    return {0, 0};
}

// A program header's fields, as an offset within the header.
inline elf_writer_field elf_writer_phdr_field(std::uint8_t elfClass, const char* name)
{
    const bool is64 = elfClass == 64;
    const std::string n = name;
    if (n == "p_type") {
        return {0, 4};
    }
    if (n == "p_offset") {
        return {is64 ? 8u : 4u, is64 ? 8u : 4u};
    }
    if (n == "p_vaddr") {
        return {is64 ? 16u : 8u, is64 ? 8u : 4u};
    }
    if (n == "p_paddr") {
        return {is64 ? 24u : 12u, is64 ? 8u : 4u};
    }
    if (n == "p_filesz") {
        return {is64 ? 32u : 16u, is64 ? 8u : 4u};
    }
    if (n == "p_memsz") {
        return {is64 ? 40u : 20u, is64 ? 8u : 4u};
    }
    return {0, 0};
}

inline std::size_t elf_writer_ehdr_size(std::uint8_t elfClass)
{
    return elfClass == 64 ? 64 : 52;
}
inline std::size_t elf_writer_phdr_size(std::uint8_t elfClass)
{
    return elfClass == 64 ? 56 : 32;
}
inline std::size_t elf_writer_shdr_size(std::uint8_t elfClass)
{
    return elfClass == 64 ? 64 : 40;
}

// Stores `value` in `width` bytes at `at` in the file's byte order, growing
// the file where it ends before.
inline void elf_writer_put(std::vector<std::uint8_t>* bytes, bool bigEndian, std::uint64_t at, std::size_t width,
                           std::uint64_t value)
{
    const auto start = static_cast<std::size_t>(at);
    if (bytes->size() < start + width) {
        bytes->resize(start + width);
    }
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (bigEndian ? width - 1 - i : i);
        (*bytes)[start + i] = static_cast<std::uint8_t>(value >> shift);
    }
}

// Patches one field: of the ELF header (`header` 0), or of the program or
// section header at `header`'s file offset.
inline void elf_writer_patch(elf_writer_file* file, bool bigEndian, std::uint64_t header, elf_writer_field field,
                             std::uint64_t value)
{
    elf_writer_put(&file->bytes, bigEndian, header + field.at, field.width, value);
}

inline elf_writer_file elf_writer_write(const elf_writer_program& program)
{
    const std::uint8_t cls = program.elfClass;
    const bool be = program.bigEndian;
    const bool is64 = cls == 64;
    const std::size_t word = is64 ? 8 : 4;
    elf_writer_file file{};
    std::vector<std::uint8_t>& out = file.bytes;
    out.assign(elf_writer_ehdr_size(cls), 0);
    file.phoff = program.segments.empty() ? 0 : out.size();
    out.resize(out.size() + program.segments.size() * elf_writer_phdr_size(cls));

    // Section bytes.
    for (const elf_writer_section& s : program.sections) {
        std::uint64_t at = s.offset;
        if (at == 0) {
            const std::uint64_t align = s.align == 0 ? 1 : s.align;
            at = (out.size() + align - 1) / align * align;
        }
        file.sectionOffsets.push_back(at);
        if (out.size() < at + s.bytes.size()) {
            out.resize(static_cast<std::size_t>(at + s.bytes.size()));
        }
        for (std::size_t i = 0; i < s.bytes.size(); ++i) {
            out[static_cast<std::size_t>(at) + i] = s.bytes[i];
        }
    }

    // The name table: "" first, each section's name, then its own.
    std::vector<std::uint32_t> nameOffsets;
    std::string names(1, '\0');
    for (const elf_writer_section& s : program.sections) {
        nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
        names += s.name;
        names += '\0';
    }
    const auto ownName = static_cast<std::uint32_t>(names.size());
    names += ".shstrtab";
    names += '\0';
    file.shstrtabOffset = program.sectionNames ? out.size() : 0;
    if (program.sectionNames) {
        out.insert(out.end(), names.begin(), names.end());
    }

    // Section headers.
    while (out.size() % word != 0) {
        out.push_back(0);
    }
    file.shoff = out.size();
    const std::size_t shdr = elf_writer_shdr_size(cls);
    const std::size_t count = 1 + program.sections.size() + (program.sectionNames ? 1 : 0);
    out.resize(out.size() + count * shdr);
    const auto putSection = [&](std::size_t index, std::uint32_t name, std::uint32_t type, std::uint64_t flags,
                                std::uint64_t address, std::uint64_t offset, std::uint64_t size) {
        const std::uint64_t h = file.shoff + index * shdr;
        elf_writer_put(&out, be, h + elf_writer_shdr_field(cls, "sh_name").at, 4, name);
        elf_writer_put(&out, be, h + elf_writer_shdr_field(cls, "sh_type").at, 4, type);
        elf_writer_put(&out, be, h + elf_writer_shdr_field(cls, "sh_flags").at, word, flags);
        elf_writer_put(&out, be, h + elf_writer_shdr_field(cls, "sh_addr").at, word, address);
        elf_writer_put(&out, be, h + elf_writer_shdr_field(cls, "sh_offset").at, word, offset);
        elf_writer_put(&out, be, h + elf_writer_shdr_field(cls, "sh_size").at, word, size);
        // sh_addralign 1
        elf_writer_put(&out, be, h + (is64 ? 48u : 32u), word, 1);
    };
    for (std::size_t i = 0; i < program.sections.size(); ++i) {
        const elf_writer_section& s = program.sections[i];
        const std::uint64_t size = s.size != 0 ? s.size : s.bytes.size();
        putSection(i + 1, program.sectionNames ? nameOffsets[i] : 0, s.type, s.flags, s.address, file.sectionOffsets[i],
                   size);
        const std::uint64_t h = file.shoff + (i + 1) * shdr;
        elf_writer_put(&out, be, h + elf_writer_shdr_field(cls, "sh_link").at, 4, s.link);
        elf_writer_put(&out, be, h + elf_writer_shdr_field(cls, "sh_info").at, 4, s.info);
        elf_writer_put(&out, be, h + (is64 ? 56u : 36u), word, s.entsize);
    }
    if (program.sectionNames) {
        putSection(count - 1, ownName, elf_writer_sht_strtab, 0, 0, file.shstrtabOffset, names.size());
    }

    // Program headers.
    const std::size_t phdr = elf_writer_phdr_size(cls);
    for (std::size_t i = 0; i < program.segments.size(); ++i) {
        elf_writer_segment seg = program.segments[i];
        if (!seg.sections.empty()) {
            const std::size_t first = seg.sections.front();
            const elf_writer_section& f = program.sections[first];
            seg.offset = file.sectionOffsets[first];
            seg.vaddr = f.address;
            seg.filesz = 0;
            seg.memsz = 0;
            for (std::size_t index : seg.sections) {
                const elf_writer_section& s = program.sections[index];
                const std::uint64_t size = s.size != 0 ? s.size : s.bytes.size();
                if (s.type != elf_writer_sht_nobits) {
                    seg.filesz = file.sectionOffsets[index] + size - seg.offset;
                }
                seg.memsz = s.address + size - seg.vaddr;
            }
        }
        const std::uint64_t h = file.phoff + i * phdr;
        elf_writer_put(&out, be, h + elf_writer_phdr_field(cls, "p_type").at, 4, seg.type);
        elf_writer_put(&out, be, h + elf_writer_phdr_field(cls, "p_offset").at, word, seg.offset);
        elf_writer_put(&out, be, h + elf_writer_phdr_field(cls, "p_vaddr").at, word, seg.vaddr);
        elf_writer_put(&out, be, h + elf_writer_phdr_field(cls, "p_paddr").at, word, seg.paddr);
        elf_writer_put(&out, be, h + elf_writer_phdr_field(cls, "p_filesz").at, word, seg.filesz);
        elf_writer_put(&out, be, h + elf_writer_phdr_field(cls, "p_memsz").at, word, seg.memsz);
        // p_flags sits after p_type in ELF64 and after p_memsz in ELF32.
        elf_writer_put(&out, be, h + (is64 ? 4u : 24u), 4, seg.flags);
        elf_writer_put(&out, be, h + (is64 ? 48u : 28u), word, seg.align);
    }

    // ELF header.
    const std::uint8_t ident[] = {
        0x7f, 'E', 'L', 'F', static_cast<std::uint8_t>(is64 ? 2 : 1), static_cast<std::uint8_t>(be ? 2 : 1), 1};
    for (std::size_t i = 0; i < sizeof ident; ++i) {
        out[i] = ident[i];
    }
    std::uint16_t machine = program.machine;
    if (machine == 0) {
        machine = !is64 ? 40 : (be ? 22 : 183);
    }
    elf_writer_put(&out, be, 16, 2, program.type);
    elf_writer_put(&out, be, 18, 2, machine);
    elf_writer_put(&out, be, 20, 4, 1); // e_version
    // e_entry: the first section's address, as a linker would have it.
    elf_writer_put(&out, be, 24, word, program.sections.empty() ? 0 : program.sections.front().address);
    elf_writer_put(&out, be, elf_writer_ehdr_field(cls, "e_phoff").at, word, file.phoff);
    elf_writer_put(&out, be, elf_writer_ehdr_field(cls, "e_shoff").at, word, file.shoff);
    elf_writer_put(&out, be, is64 ? 52u : 40u, 2, elf_writer_ehdr_size(cls)); // e_ehsize
    elf_writer_put(&out, be, elf_writer_ehdr_field(cls, "e_phentsize").at, 2, phdr);
    elf_writer_put(&out, be, elf_writer_ehdr_field(cls, "e_shentsize").at, 2, shdr);
    // Counts that do not fit the ELF header go to section 0 (extended numbering).
    const std::size_t phnum = program.segments.size();
    const std::size_t shstrndx = program.sectionNames ? count - 1 : 0;
    elf_writer_put(&out, be, elf_writer_ehdr_field(cls, "e_phnum").at, 2, phnum < 0xFFFF ? phnum : 0xFFFF);
    elf_writer_put(&out, be, elf_writer_ehdr_field(cls, "e_shnum").at, 2, count < 0xFF00 ? count : 0);
    elf_writer_put(&out, be, elf_writer_ehdr_field(cls, "e_shstrndx").at, 2, shstrndx < 0xFF00 ? shstrndx : 0xFFFF);
    if (phnum >= 0xFFFF) {
        elf_writer_put(&out, be, file.shoff + elf_writer_shdr_field(cls, "sh_info").at, 4, phnum);
    }
    if (count >= 0xFF00) {
        elf_writer_put(&out, be, file.shoff + elf_writer_shdr_field(cls, "sh_size").at, word, count);
    }
    if (shstrndx >= 0xFF00) {
        elf_writer_put(&out, be, file.shoff + elf_writer_shdr_field(cls, "sh_link").at, 4, shstrndx);
    }
    return file;
}
