/*
 * Sends the payload to one of two targets, chosen by `standardOutput`: stdout itself, or the
 * stream of the output-file module. Opening sets `stream`, writes go to it, and commit or discard
 * clears it, so a non-null `stream` marks a target still to be ended. A failed write is not
 * returned at once but kept in `writeError` for the commit to report.
 */
#include "inspect/inspect_extraction.h"

#include "io/file_stream.h"

#include <cerrno>

bool inspect_extraction_writes_in_place(const inspect_extraction* extraction)
{
    return extraction->standardOutput || output_file_writes_in_place(extraction->path);
}

int inspect_extraction_open(inspect_extraction* extraction)
{
    if (extraction->standardOutput) {
        file_stream_use_binary_mode(stdout);
        extraction->stream = stdout;
        return 0;
    }
    if (!output_file_open(&extraction->file, extraction->path)) {
        return file_stream_error();
    }
    extraction->stream = extraction->file.stream;
    return 0;
}

void inspect_extraction_write(inspect_extraction* extraction, const std::uint8_t* bytes, std::size_t count)
{
    if (extraction->writeError == 0 && count > 0 && std::fwrite(bytes, 1, count, extraction->stream) != count) {
        extraction->writeError = file_stream_error();
    }
}

int inspect_extraction_commit(inspect_extraction* extraction)
{
    // Cleared before the outcome is known, so a discard after a commit does nothing, even when the
    // commit failed.
    extraction->stream = nullptr;
    if (extraction->standardOutput) {
        // Buffered bytes may first meet a full disk here, after every fwrite has succeeded.
        if (extraction->writeError == 0 && std::fflush(stdout) != 0) {
            extraction->writeError = file_stream_error();
        }
        return extraction->writeError;
    }
    if (output_file_commit(&extraction->file)) {
        return 0;
    }
    return extraction->writeError != 0 ? extraction->writeError : file_stream_error();
}

void inspect_extraction_discard(inspect_extraction* extraction)
{
    if (extraction->stream != nullptr && !extraction->standardOutput) {
        output_file_discard(&extraction->file);
    }
    extraction->stream = nullptr;
}
