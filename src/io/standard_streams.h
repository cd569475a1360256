// The standard streams of a tool whose product is a file: they must never
// become that file or write into it, and a reader that goes away must not
// decide the outcome.
#pragma once

// Call first thing in main. Opens /dev/null on descriptor 1 or 2 if the
// caller left it closed, so that no file the tool opens later can become
// standard output or error and receive its messages; and ignores SIGPIPE, so
// that a closed pipe on standard output turns into a failed write instead of
// killing the run after its file was written. A closed descriptor 0 stays
// closed: standard input is only read when asked for (/dev/stdin, "-"), and
// then its absence must show as a failure, not as empty input.
void standard_streams_secure();

// For a run whose product goes to the file standard output is (the output
// file says so): points standard output at /dev/null and drops what it holds
// there, so that no message, buffered or later, is mixed into the product.
void standard_streams_drop_output();
