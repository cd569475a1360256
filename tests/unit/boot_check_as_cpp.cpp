// The checker compiled as C++, so that a bootloader written in C++ can take
// boot_check.c into its own sources, and so that the project's C++ warnings
// (-Wold-style-cast among them) see it too.
#include "boot_check/boot_check.c"
