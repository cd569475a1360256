// Process entry for glimbrel-inspect; everything it does is in the inspector.
#include "inspect.h"

int main(int argc, char** argv)
{
    return inspect_main(argc, argv);
}
