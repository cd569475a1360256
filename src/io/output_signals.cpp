// What a cleanup signal finds to do, and the handler that does it; the
// platform files own the signals themselves.
#include "io/output_signals.h"

#include <csignal>
#include <cstring>

namespace {

// Set and cleared with the cleanup signals blocked, read by the handler.
enum : int { s_pendingNothing = 0, s_pendingTemporary = 1, s_pendingEmptying = 2 };
char s_pendingPath[output_signals_path_capacity];
volatile std::sig_atomic_t s_pendingKind = s_pendingNothing;
volatile std::sig_atomic_t s_pendingDescriptor = -1;
bool s_handlersInstalled = false;

void output_signals_install_once()
{
    if (!s_handlersInstalled) {
        output_signals_install_handlers();
        s_handlersInstalled = true;
    }
}

} // namespace

extern "C" void output_signals_on_signal(int signal_number)
{
    if (s_pendingKind == s_pendingTemporary) {
        output_signals_remove_file(s_pendingPath);
    } else if (s_pendingKind == s_pendingEmptying) {
        output_signals_empty_descriptor(static_cast<int>(s_pendingDescriptor));
    }
    // Die of the same signal, so the caller sees the usual status. The signal
    // stays blocked until the handler returns, and is delivered then.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void output_signals_guard_temporary(const char* path)
{
    output_signals_install_once();
    std::memcpy(s_pendingPath, path, std::strlen(path) + 1);
    s_pendingKind = s_pendingTemporary;
}

void output_signals_guard_emptying(std::FILE* stream)
{
    output_signals_install_once();
    s_pendingDescriptor = output_signals_descriptor_of(stream);
    s_pendingKind = s_pendingEmptying;
}

void output_signals_release()
{
    s_pendingKind = s_pendingNothing;
    s_pendingDescriptor = -1;
}

int output_signals_empty_file(std::FILE* stream)
{
    return output_signals_empty_descriptor(output_signals_descriptor_of(stream));
}
