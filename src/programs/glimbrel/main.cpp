// Process entry for the glimbrel tool; the run itself is glimbrel_main.
#include "io/standard_streams.h"
#include "programs/glimbrel/glimbrel.h"

#if defined(__MINGW32__)
// The MinGW runtime expands * and ? in the command line before main runs
// only when asked to; the argument count is checked after that expansion.
extern "C" {
int _dowildcard = -1;
}
#endif

int main(int argc, char** argv)
{
    standard_streams_secure();
    return glimbrel_main(argc, argv);
}
