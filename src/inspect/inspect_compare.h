// The comparison of two images, byte by byte: the image in the inspected file
// (at its offset, within its slot) against the image in another file, as a
// reproducible build or a read-back is checked against its release. An image
// is its header and the payloadSize bytes the header claims, as far as the
// file holds them: anything after it (a slot's erased rest, bytes after the
// payload) is not the image's and takes no part. The module owns the pass
// over both streams, the first difference named as the header's fields name
// it, the count of differing bytes, and the two reports of the outcome.
#pragma once

#include "image/boot_header.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Where the images first differ. In the header, a field (by the table's
// name) or the zero fill; after it, the payload. A side whose image ends
// before the difference has no value there.
enum class inspect_compare_place { none, field, zero_fill, payload };

struct inspect_compare_difference {
    inspect_compare_place place;
    const boot_header_field* field; // the field, for inspect_compare_place::field
    std::uint64_t offset;           // header offset (of the field's first byte), or payload offset
    bool imageHas;                  // the image holds the field's whole word, or the byte
    bool otherHas;
    std::uint32_t imageValue; // the field's word, or the byte
    std::uint32_t otherValue;
    std::string section; // the program section that holds a payload offset; empty when unknown
};

struct inspect_compare_result {
    std::uint64_t imageLength; // the image bytes each file holds
    std::uint64_t otherLength;
    // Bytes that differ over the common length, plus the length difference:
    // every byte one image has and the other has not counts as differing.
    std::uint64_t differingBytes;
    inspect_compare_difference first;
    int imageReadError; // errno of a failed read, 0 when none failed
    int otherReadError;
    bool slotCutShort; // a stream that ended before the image's slot did
};

// One side of the comparison: an open stream at the image's first byte.
struct inspect_compare_side {
    std::FILE* stream;
    std::uint64_t slotSize; // 0: no slot; else the image is only what the slot holds
    // The stream is read to the slot's end to prove the slot is there, as a
    // regular file's length proves it without a read.
    bool readToSlotEnd;
};

// Compares the two images a chunk at a time through `image_chunk` and
// `other_chunk` (inspect_scan_chunk_size bytes each), so memory stays
// bounded whatever the headers claim. Reads each image, and with
// readToSlotEnd its slot, and no further.
void inspect_compare_images(const inspect_compare_side* image, const inspect_compare_side* other,
                            std::uint8_t* image_chunk, std::uint8_t* other_chunk, inspect_compare_result* result);

// The text report: the two names (escaped as the text report escapes them),
// the first difference, the count and the verdict, one line each.
std::string inspect_compare_report_text(const char* image_path, const char* other_path,
                                        const inspect_compare_result* result);

// The JSON report, one object on one line.
std::string inspect_compare_report_json(const char* image_path, const char* other_path,
                                        const inspect_compare_result* result);
