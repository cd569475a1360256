// The extraction target: where --extract puts the payload, opened, written,
// committed or discarded through the output-file module, or standard output.
// Every failure comes back as the errno of the call that failed; the run
// words the message.
#pragma once

#include "io/output_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Where the payload goes. A regular file is replaced through a temporary
// file only once the extraction stands, so a refused or failed extraction
// leaves it as it was. Anything a rename would wrongly replace (standard
// output, a device, a FIFO, a file with several hard links) is written in
// place, and so is opened only once the image has passed every check.
struct inspect_extraction {
    const char* path;    // as given; null when nothing is extracted
    bool standardOutput; // the payload goes to standard output, which `path` only names
    output_file file;    // unused for standard output
    std::FILE* stream;   // where the payload is written, or null while not open
    int writeError;      // errno of the first failed write, 0 while none failed
};

// True when the target would be written in place.
bool inspect_extraction_writes_in_place(const inspect_extraction* extraction);

// Opens the target. Returns 0, or the errno of the failed open.
int inspect_extraction_open(inspect_extraction* extraction);

// Writes the bytes; after a first failed write, nothing more is written and
// `writeError` keeps that failure for the commit.
void inspect_extraction_write(inspect_extraction* extraction, const std::uint8_t* bytes, std::size_t count);

// Puts the payload under the target's name. Returns 0, or the errno of the
// first failed write, of the flush, the close or the rename.
int inspect_extraction_commit(inspect_extraction* extraction);

// Leaves the target as it was if it has not been committed; nothing to do
// when it was never opened or already committed. Written in place, what was
// written stays.
void inspect_extraction_discard(inspect_extraction* extraction);
