// The ELF program reader: which bytes `objcopy -O binary` makes of an ELF
// file. It owns the parsing of the ELF header, the program headers and the
// section headers (with the section name table), 32- and 64-bit, either byte
// order, and the load address (LMA) each section gets from the program
// headers as BFD derives it. The caller owns the file's bytes: there is no
// file I/O here, so hostile input is bounded by the buffer it comes in.
//
// The binary image is every allocated section with contents (SHF_ALLOC, not
// SHT_NOBITS, size above 0) at its LMA, from the lowest such LMA, with zero in
// the gaps. It is described, never materialised: an image that spans 2^40
// bytes costs no more than one that spans 4 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct elf_program_section {
    std::uint64_t loadAddress; // LMA, where objcopy -O binary puts its bytes
    std::uint64_t size;
    std::uint64_t fileOffset; // where its bytes start in the ELF file
    std::string name;         // from the section name table; "" when it has none
    std::uint64_t index;      // its index in the section headers
};

struct elf_program {
    std::uint8_t elfClass; // 32 or 64
    bool bigEndian;
    std::uint64_t lowestAddress;               // the lowest LMA of the sections below
    std::uint64_t imageSize;                   // the binary image's length: highest section end - lowestAddress
    std::vector<elf_program_section> sections; // the sections objcopy -O binary writes, by load address
};

// Reads the program in `file` (`size` bytes, the whole ELF file). Returns
// true, or false with `*problem` saying in a few plain words what is wrong
// ("not an ELF file", "truncated: the section headers end past the end of the
// file", "no loadable bytes: no allocated section has contents", ...). On
// true, the sections are sorted by load address, none overlaps another, each
// one's bytes lie inside `file`, and the first starts at lowestAddress.
bool elf_program_read(const std::uint8_t* file, std::size_t size, elf_program* program, std::string* problem);

// Copies `count` bytes of the binary image from image offset `offset` into
// `out`: section bytes from `file` (the buffer elf_program_read read), zero in
// the gaps and past the image's end.
void elf_program_image_bytes(const elf_program* program, const std::uint8_t* file, std::uint64_t offset,
                             std::uint8_t* out, std::size_t count);

// The section whose bytes hold image offset `offset`, or null in a gap or
// past the end.
const elf_program_section* elf_program_section_at(const elf_program* program, std::uint64_t offset);

// The sections on either side of image offset `offset`, for naming a gap
// ("between .text and .data"): `before` is the last section that ends at or
// below it, `after` the first that starts above it; null where there is none.
// Inside a section they are its neighbours.
struct elf_program_neighbours {
    const elf_program_section* before;
    const elf_program_section* after;
};
elf_program_neighbours elf_program_sections_around(const elf_program* program, std::uint64_t offset);

// How a section is named in a message: its name, or "section N" (its index)
// when it has none.
std::string elf_program_section_label(const elf_program_section* section);
