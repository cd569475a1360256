// Portable primitives on an open stdio stream: what kind of file it is, how
// large the file system says it is, 64-bit positions, and binary mode. The
// rest of the program says what it wants once and this module says it in
// POSIX or in the Windows C runtime's terms.
#pragma once

#include <cstddef>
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

// True when `stream` is on a file that only reads forward and that other
// readers may share: a pipe, a FIFO, a device or a socket. Whatever a read
// of such a file takes beyond what the program wanted is lost to the next
// reader (the next program on the same pipe), so stdio's read-ahead must not
// reach it: see file_stream_read_unbuffered. False for a regular file and
// for a stream on no descriptor (fmemopen's).
bool file_stream_is_sequential(std::FILE* stream);

// Reads `count` bytes of `stream` straight from its descriptor, never more:
// fewer only at the end of the file, or when a read fails, whose errno goes
// to `*error` (0 otherwise). Returns how many were read. stdio cannot promise
// this: glibc fills its buffer by the block for a short request, and the
// Microsoft C runtime's unbuffered stream still reads two bytes for one.
// Every read of the stream must then go through here, since stdio's buffer
// is never filled and a stdio read would see the file at the descriptor's
// position.
std::size_t file_stream_read_unbuffered(std::FILE* stream, void* buffer, std::size_t count, int* error);

// Reads up to `count` bytes of `stream`: straight from the descriptor for a
// `sequential` one (file_stream_read_unbuffered), so that no byte after
// them is taken from a pipe, else through stdio. A failed read's errno goes
// to `*error`, which is left as it was otherwise. Returns how many bytes
// were read.
std::size_t file_stream_read(std::FILE* stream, bool sequential, void* buffer, std::size_t count, int* error);

// Whether file_stream_read_at can read `stream`, from several threads at
// once: a regular file on a descriptor, on a POSIX host (pread). False on
// Windows, whose C runtime has no positioned read.
bool file_stream_reads_at_offsets(std::FILE* stream);

// Reads up to `count` bytes of `stream`'s file at `offset` straight from
// its descriptor, leaving the descriptor's position and stdio's buffer as
// they were: fewer only at the end of the file, or when a read fails, whose
// errno goes to `*error` (0 otherwise). Returns how many were read.
std::size_t file_stream_read_at(std::FILE* stream, void* buffer, std::size_t count, std::int64_t offset, int* error);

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
