// Process entry for glimbrel-inspect; everything it does is in the inspector.
#include "inspect/inspect.h"
#include "io/standard_streams.h"

int main(int argc, char** argv)
{
    standard_streams_secure();
    return inspect_main(argc, argv);
}
