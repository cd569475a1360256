// The failing call's report for the C library's callers: the status and the
// one-line message in their glimbrel_error, when they gave one. Shared by
// the library's sources; nothing outside src/library includes it.
#pragma once

#include "glimbrel/glimbrel.h"

#include <string>

// Returns `status`, after filling `*error` (when not null) with it, the
// system error behind it (0 for none) and `message`, cut to fit.
glimbrel_status library_error_set(glimbrel_error* error, glimbrel_status status, int systemError,
                                  const std::string& message);

// The status, message and system error of a file that failed: not found
// for ENOENT, else a file error, with the system's words for the cause.
glimbrel_status library_error_file(glimbrel_error* error, const std::string& what, int systemError);

// Clears `*error` (when not null) for a call that succeeds.
glimbrel_status library_error_clear(glimbrel_error* error);
