// Portable primitives on an open stdio stream: what kind of file it is, how
// large the file system says it is, 64-bit positions, and binary mode. The
// rest of the program says what it wants once and this module says it in
// POSIX or in the Windows C runtime's terms.
#pragma once

#include <cstdint>
#include <cstdio>

// True when the stream is on a regular file; `*size` (when not null) then
// receives the size its status reports, which a file being written may
// already have outgrown.
bool file_stream_is_regular(std::FILE* stream, std::int64_t* size);

// The stream's position, -1 when it has none (a pipe).
std::int64_t file_stream_tell(std::FILE* stream);

// fseek with 64-bit offsets on every host; returns true on success.
bool file_stream_seek(std::FILE* stream, std::int64_t offset, int origin);

// Switches a standard stream to binary: the Windows C runtime would
// otherwise turn CR LF into LF on the way in and LF into CR LF on the way
// out. Nothing to do elsewhere.
void file_stream_use_binary_mode(std::FILE* stream);

// errno of the stdio call that just failed, or EIO where the C library set
// none (fread and fwrite need not set it), so that a message never reads
// "Success" for a failure.
int file_stream_error();

// Size the file system reports for an open regular file, found by seeking to
// its end and back. Returns -1 for anything that has no size to seek to
// (pipes, devices, directories) or when a seek fails. The reported size is
// only a first guess at the length: /proc and sysfs files report 0 or 4096
// whatever they hold, and a file can change while it is read.
std::int64_t file_stream_size(std::FILE* file);
