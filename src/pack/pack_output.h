// The finished image's one write to its file, through io's output file: the
// earlier file is replaced whole or kept as it was. This module owns the
// order of the steps (open, one unbuffered write from the image buffer,
// commit) and what a failure says about them; the messages belong to the
// callers, the program and the C library.
#pragma once

#include <cstddef>
#include <cstdint>

enum class pack_output_status { ok, open_failed, write_failed };

// How the output is guarded while it is open: a program's cleanup signals
// (output_file_open), or nothing a host process would notice
// (output_file_open_without_signals).
enum class pack_output_signals { cleanup, none };

struct pack_output_result {
    pack_output_status status;
    int systemError;     // errno behind a failure, else 0
    bool standardOutput; // the destination is the file standard output is
};

// Writes the `size` bytes at `bytes` to `path`.
pack_output_result pack_output_write(const std::uint8_t* bytes, std::size_t size, const char* path,
                                     pack_output_signals signals);
