// The checker compiled as C++, so that a bootloader written in C++ can take
// boot_check.c into its own sources, and so that the project's C++ warnings
// see it too.
#if defined(__GNUC__)
// C has no other cast than the one this warning is about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif
#include "boot_check/boot_check.c"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
