// The plan and the temporary names, the same on every platform; the facts
// they rest on come from the platform's file.
#include "io/output_destination.h"

#include <algorithm>
#include <cerrno>

namespace {

// The temporary name is the destination's name plus ".tmp-PID-N"; a longer
// destination name is cut to this many bytes first, so that the temporary
// name stays within the 255 bytes a file name may have.
constexpr std::size_t s_maxTemporaryStem = 200;

} // namespace

bool output_destination_make_plan(const char* path, output_destination_plan* plan)
{
    plan->inPlace = false;
    plan->standardOutput = false;
    plan->exists = output_destination_status_of(path, &plan->status) == 0;
    bool resolved = false;
    if (!plan->exists) {
        // Only a missing name is created (at the end of any dangling link);
        // anything else, such as a search permission refused on the way,
        // fails as the plain open would.
        if (errno != ENOENT) {
            return false;
        }
        plan->destination = output_destination_resolve_links(path, &resolved);
        return resolved;
    }
    if (output_destination_is_directory(&plan->status)) {
        errno = EISDIR;
        return false;
    }
    plan->standardOutput = output_destination_is_standard_output(&plan->status);
    if (output_destination_is_regular(&plan->status) && plan->status.st_nlink == 1) {
        plan->destination = output_destination_resolve_links(path, &resolved);
        if (resolved && output_destination_is_replaceable(&plan->status, plan->destination)) {
            return true;
        }
    }
    // A device, a FIFO, a file with several names (or none left), a mount
    // point, and a file that cannot be replaced beside itself are written in
    // place.
    plan->inPlace = true;
    plan->destination = path;
    return true;
}

std::string output_destination_temporary_prefix(const std::string& destination)
{
    const std::size_t slash = destination.find_last_of("/\\");
    const std::size_t stem_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t stem_length = std::min(destination.size() - stem_start, s_maxTemporaryStem);
    return destination.substr(0, stem_start + stem_length) + ".tmp-" + std::to_string(output_destination_process_id()) +
           "-";
}
