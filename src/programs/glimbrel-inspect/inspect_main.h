// The image inspector: one run of glimbrel-inspect, which lists a boot image's
// header, checks the image against the format's rules and can write the
// payload back out, or compares it with another image. This module owns the
// run: the order of the steps, the messages on standard error (and with
// --json the error object of a run that ends before its report), what goes
// to which stream, the extraction's target, the exit status and the one
// cleanup. The options are a module of their own beside it; everything the
// run learns about the image (the passes, the program check, the scan of a
// dump, the comparison and the reports) comes from the inspector's engine in
// src/inspect/, which the library uses too.
#pragma once

// Exit statuses, following the usual convention for checking tools.
inline constexpr int inspect_status_ok = 0;      // the image is valid, or help or version printed
inline constexpr int inspect_status_invalid = 1; // also: extraction refused
inline constexpr int inspect_status_trouble = 2; // misuse, or a file that cannot be read or written

// The whole run; `main` returns its value unchanged.
int inspect_main(int argc, char** argv);
