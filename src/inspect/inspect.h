// The image inspector: one run of glimbrel-inspect, which lists a boot image's
// header, checks the image against the format's rules and can write the
// payload back out. It owns option parsing, the streaming passes over the
// image (bounded memory whatever the claimed size: one pass, or a second one
// that copies the payload only once the first has checked it), the text and
// JSON reports and the extraction; the rules themselves are the boot header
// module's, the CRC is the one the packager uses, and the target file is
// written through the output-file module.
#pragma once

// Exit statuses, following the usual convention for checking tools.
inline constexpr int inspect_status_valid = 0;
inline constexpr int inspect_status_invalid = 1; // also: extraction refused
inline constexpr int inspect_status_trouble = 2; // misuse, or a file that cannot be read or written

// The whole run; `main` returns its value unchanged.
int inspect_main(int argc, char** argv);
