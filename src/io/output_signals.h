// The cleanup that fatal signals do while an output is open, so that a run
// killed by one leaves neither a temporary file nor a cut-off image with a
// valid-looking header behind. This module owns which signals clean up,
// their handlers, what there is to clean up at any moment, and the blocking
// that keeps a handler from running in the middle of the output's own steps.
// At most one output is open at a time in these tools.
//
// The cleanup signals are every signal whose default action ends the
// process (on Windows, those the C runtime raises for Ctrl-C, Ctrl-Break,
// SIGTERM and abort); after the cleanup the process dies of the same signal,
// with a core where the default makes one. SIGKILL cannot be caught and may
// leave a temporary file behind, under its own name only, or a file written
// in place cut off.
//
// Private to src/io: the output file (output_file.cpp) is its user, and the
// threads of follower_thread.h start with the same signals blocked.
// What differs by platform (the signals, their blocking, and removing and
// emptying a file in a handler) is in output_signals_posix.cpp and
// output_signals_windows.cpp; the rest is in output_signals.cpp.
#pragma once

#include <cstddef>
#include <cstdio>

#if !defined(_WIN32)
#include <signal.h>
#endif

// Room for a temporary path and its terminator: the handler may not
// allocate, so the path waits in a static buffer. Longer paths cannot be
// opened anyway (PATH_MAX).
inline constexpr std::size_t output_signals_path_capacity = 4096;

// The signal mask as it was before output_signals_block.
struct output_signals_mask {
#if defined(_WIN32)
    int unused;
#else
    sigset_t previous;
#endif
};

// Holds the cleanup signals off, in the calling thread, until
// output_signals_unblock (threads started meanwhile keep them off for
// good). Every change of what a signal cleans up, and every step of the
// output's own that a handler must not run into, goes between the two.
void output_signals_block(output_signals_mask* mask);
void output_signals_unblock(const output_signals_mask* mask);

// Each called with the signals blocked. The handlers are installed on the
// first call that gives them something to clean up.
//
// From now on a cleanup signal removes the file at `path`, which is shorter
// than output_signals_path_capacity.
void output_signals_guard_temporary(const char* path);
// From now on a cleanup signal empties the regular file open on `stream`.
void output_signals_guard_emptying(std::FILE* stream);
// Nothing for a cleanup signal to do any more.
void output_signals_release();

// The two steps of a cleanup, also for the output's own failures, so that a
// failed output ends the way an interrupted one does. Each returns 0, or -1
// with errno set, which a handler has nobody to tell.
int output_signals_remove_file(const char* path);
int output_signals_empty_file(std::FILE* stream);

// Past a file size limit POSIX kills the writer by default (SIGXFSZ), with
// no word and a cut-off file; after this call such a write fails with EFBIG
// instead and is reported like a full disk. Nothing to do on Windows.
void output_signals_ignore_file_size_limit();

// The rest of each platform's part, for output_signals.cpp: the handler for
// every cleanup signal (where the platform can tell, only for a signal at
// its default action: one the caller set to be ignored stays ignored), and the descriptor behind a stream, which
// the handler empties.
void output_signals_install_handlers();
int output_signals_descriptor_of(std::FILE* stream);
int output_signals_empty_descriptor(int fd);

// The handler, in output_signals.cpp: cleans up, then dies of the same
// signal so that the caller sees the usual status.
extern "C" void output_signals_on_signal(int signal_number);
