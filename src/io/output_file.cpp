// The file itself: opened in place or on a temporary file as the
// destination's plan says, then committed or discarded, each step taken with
// the signal cleanup told what is at stake. Nothing here is platform code;
// output_destination and output_signals hold that.
#include "io/output_file.h"

#include "io/output_destination.h"
#include "io/output_signals.h"

#include <cerrno>
#include <string>

namespace {

// A temporary name is taken only if nobody holds it: a leftover of a killed
// run with the same process id is stepped over, not reused.
constexpr int s_temporaryNameAttempts = 100;

void output_file_clear_record(output_file* file)
{
    file->stream = nullptr;
    file->destinationPath.clear();
    file->temporaryPath.clear();
    file->emptiedOnFailure = false;
    file->standardOutput = false;
    file->signalCleanup = true;
}

bool output_file_open_in_place(output_file* file, const output_destination_plan* plan)
{
    const bool through_descriptor = plan->standardOutput && !output_destination_is_regular(&plan->status);
    file->stream =
        through_descriptor ? output_destination_open_standard_output() : std::fopen(plan->destination.c_str(), "wb");
    if (file->stream == nullptr) {
        return false;
    }
    if (output_destination_is_regular(&plan->status)) {
        file->emptiedOnFailure = true;
        if (file->signalCleanup) {
            output_signals_mask mask;
            output_signals_block(&mask);
            output_signals_guard_emptying(file->stream);
            output_signals_unblock(&mask);
        }
    }
    return true;
}

bool output_file_open_temporary(output_file* file, const output_destination_plan* plan)
{
    int create_error = 0;
    const std::string prefix = output_destination_temporary_prefix(plan->destination);
    // Room for the attempt number (at most two digits) and the terminator.
    if (prefix.size() + 4 > output_signals_path_capacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (int attempt = 0; attempt < s_temporaryNameAttempts && file->stream == nullptr; ++attempt) {
        file->temporaryPath = prefix + std::to_string(attempt);
        output_signals_mask mask{};
        if (file->signalCleanup) {
            output_signals_block(&mask);
        }
        file->stream = output_destination_create_temporary(file->temporaryPath.c_str(), plan);
        create_error = errno;
        if (file->signalCleanup) {
            if (file->stream != nullptr) {
                output_signals_guard_temporary(file->temporaryPath.c_str());
            }
            output_signals_unblock(&mask);
        }
        if (file->stream == nullptr && create_error != EEXIST) {
            break;
        }
    }
    if (file->stream == nullptr) {
        file->temporaryPath.clear();
        errno = create_error;
        return false;
    }
    return true;
}

// Ends the stream; for a file written in place, clears what a signal would
// have cleaned up, first emptying the file when `failed`.
bool output_file_close_stream(output_file* file, bool failed)
{
    if (file->temporaryPath.empty()) {
        output_signals_mask mask{};
        if (file->signalCleanup) {
            output_signals_block(&mask);
        }
        if (failed && file->emptiedOnFailure) {
            const int error = errno;
            output_signals_empty_file(file->stream);
            errno = error;
        }
        if (file->signalCleanup) {
            output_signals_release();
            output_signals_unblock(&mask);
        }
    }
    const bool closed = std::fclose(file->stream) == 0;
    file->stream = nullptr;
    return closed;
}

// Renames the closed temporary file over the destination when `keep`, and
// removes it otherwise or when the rename fails; returns whether it was kept.
bool output_file_finish_temporary(output_file* file, bool keep)
{
    output_signals_mask mask{};
    if (file->signalCleanup) {
        output_signals_block(&mask);
    }
    const bool kept = keep && output_destination_replace(file->temporaryPath.c_str(), file->destinationPath.c_str());
    if (!kept) {
        // The reason the write or the rename failed, not the removal's.
        const int error = errno;
        output_signals_remove_file(file->temporaryPath.c_str());
        errno = error;
    }
    if (file->signalCleanup) {
        output_signals_release();
        output_signals_unblock(&mask);
    }
    file->temporaryPath.clear();
    return kept;
}

} // namespace

bool output_file_writes_in_place(const char* path)
{
    output_destination_plan plan{};
    return output_destination_make_plan(path, &plan) && plan.inPlace;
}

bool output_file_is_standard_output(const char* path)
{
    output_destination_plan plan{};
    return output_destination_make_plan(path, &plan) && plan.standardOutput;
}

namespace {

bool output_file_open_planned(output_file* file, const char* path)
{
    output_destination_plan plan{};
    if (!output_destination_make_plan(path, &plan)) {
        return false;
    }
    file->destinationPath = plan.destination;
    file->standardOutput = plan.standardOutput;
    if (plan.inPlace) {
        return output_file_open_in_place(file, &plan);
    }
    if (plan.exists && !output_destination_may_write(path)) {
        return false;
    }
    return output_file_open_temporary(file, &plan);
}

} // namespace

bool output_file_open(output_file* file, const char* path)
{
    output_file_clear_record(file);
    output_signals_ignore_file_size_limit();
    return output_file_open_planned(file, path);
}

bool output_file_open_without_signals(output_file* file, const char* path)
{
    output_file_clear_record(file);
    file->signalCleanup = false;
    return output_file_open_planned(file, path);
}

bool output_file_commit(output_file* file)
{
    // Flushed first, so that every failure to write is known while a file
    // written in place can still be emptied.
    const bool written = std::fflush(file->stream) == 0 && std::ferror(file->stream) == 0;
    bool ok = output_file_close_stream(file, !written) && written;
    if (file->temporaryPath.empty()) {
        return ok;
    }
    return output_file_finish_temporary(file, ok);
}

void output_file_discard(output_file* file)
{
    if (file->stream != nullptr) {
        output_file_close_stream(file, false);
    }
    if (!file->temporaryPath.empty()) {
        output_file_finish_temporary(file, false);
    }
}
