// Process entry for glimbrel-inspect; everything it does is in the inspector's run.
#include "io/standard_streams.h"
#include "programs/glimbrel-inspect/inspect_main.h"

int main(int argc, char** argv)
{
    standard_streams_secure();
    return inspect_main(argc, argv);
}
