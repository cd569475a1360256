// Process entry for glimbrel-inspect; everything it does is in the inspector.
#include "inspect.h"
#include "standard_streams.h"

int main(int argc, char** argv)
{
    standard_streams_secure();
    return inspect_main(argc, argv);
}
