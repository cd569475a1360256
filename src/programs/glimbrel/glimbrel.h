// One run of the packager from its two arguments to "boot_img_crc32.bin": the
// argument check, the console messages with their exit statuses, the order of
// the steps, and the single write of the image through an output file that
// is committed whole or not at all.
#pragma once

// The image's name, fixed: it is written in the working directory whatever
// the path of the input.
inline constexpr const char* glimbrel_output_name = "boot_img_crc32.bin";

// The whole run; `main` returns its value unchanged.
int glimbrel_main(int argc, char** argv);
