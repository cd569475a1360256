// A stdio stream that reads a caller's buffer, so that every pass of the
// inspector that reads a file reads memory the same way: the library
// inspects bytes a test rig holds without the rig writing them out. On POSIX
// hosts the stream reads the buffer itself (fmemopen); the Windows C runtime
// has no such stream, so there the bytes go to a temporary file that the
// system deletes when the stream closes and keeps in memory while it can.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens `size` bytes at `data` for reading, positioned at their start; the
// buffer must outlive the stream, which std::fclose closes. Returns null
// with `*error` set to the errno of the failed call.
std::FILE* memory_stream_open(const void* data, std::size_t size, int* error);
