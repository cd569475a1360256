// The cleanup signals on POSIX hosts, installed with sigaction and held off
// with the process's signal mask.
#include "io/output_signals.h"

#include <csignal>

#include <unistd.h>

namespace {

constexpr int s_cleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

void output_signals_block(output_signals_mask* mask)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : s_cleanupSignals) {
        sigaddset(&set, signal_number);
    }
    sigprocmask(SIG_BLOCK, &set, &mask->previous);
}

void output_signals_unblock(const output_signals_mask* mask)
{
    sigprocmask(SIG_SETMASK, &mask->previous, nullptr);
}

void output_signals_install_handlers()
{
    struct sigaction action {};
    action.sa_handler = output_signals_on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : s_cleanupSignals) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (int signal_number : s_cleanupSignals) {
        struct sigaction previous {};
        // A signal the caller set to be ignored (nohup, a background job)
        // stays ignored: the run is not meant to end on it.
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    }
}

void output_signals_ignore_file_size_limit()
{
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

int output_signals_descriptor_of(std::FILE* stream)
{
    return fileno(stream);
}

int output_signals_remove_file(const char* path)
{
    return unlink(path);
}

int output_signals_empty_descriptor(int fd)
{
    return ftruncate(fd, 0);
}
