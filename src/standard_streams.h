// The standard streams of a tool whose product is a file: they must never
// become that file, and a reader that goes away must not decide the outcome.
#pragma once

// Call first thing in main. Opens /dev/null on any of descriptors 0, 1 and 2
// that the caller left closed, so that no file the tool opens later can become
// standard output and receive its messages; and ignores SIGPIPE, so that a
// closed pipe on standard output turns into a failed write instead of killing
// the run after its file was written.
void standard_streams_secure();
