// The cleanup signals in the Windows C runtime, which has only signal() and
// no way to hold a handler off.
#include "io/output_signals.h"

#include <csignal>

#include <io.h>

namespace {

// The C runtime's signals whose default ends the process and that come from
// outside or from abort(): Ctrl-C, Ctrl-Break, SIGTERM and SIGABRT. Faults
// end the process through structured exceptions instead.
constexpr int s_cleanupSignals[] = {SIGINT, SIGBREAK, SIGTERM, SIGABRT};

} // namespace

// The C runtime runs a SIGINT handler on a thread of its own and offers no
// way to hold it off; the window it can hit is a few instructions wide.
void output_signals_block(output_signals_mask*) {}
void output_signals_unblock(const output_signals_mask*) {}

void output_signals_install_handlers()
{
    for (int signal_number : s_cleanupSignals) {
        std::signal(signal_number, output_signals_on_signal);
    }
}

void output_signals_ignore_file_size_limit() {}

int output_signals_descriptor_of(std::FILE* stream)
{
    return _fileno(stream);
}

int output_signals_remove_file(const char* path)
{
    return _unlink(path);
}

int output_signals_empty_descriptor(int fd)
{
    return _chsize(fd, 0);
}
