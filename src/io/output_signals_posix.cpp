// The cleanup signals on POSIX hosts, installed with sigaction and held off
// with the process's signal mask.
#include "io/output_signals.h"

#include <csignal>
#include <signal.h>

#include <unistd.h>

namespace {

// Every signal whose default action ends the process, SIGKILL aside, which
// cannot be caught; the real-time signals, which end it too, are added by
// output_signals_fill. SIGPIPE and SIGXFSZ are in the set but ignored by the
// tools themselves (a write then fails and is reported), and an ignored
// signal keeps its disposition. The synchronous ones (SIGSEGV, SIGBUS, ...)
// clean up too: a crash must not leave a cut-off image either.
constexpr int s_cleanupSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
};

void output_signals_fill(sigset_t* set)
{
    sigemptyset(set);
    for (int signal_number : s_cleanupSignals) {
        sigaddset(set, signal_number);
    }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        sigaddset(set, signal_number);
    }
#endif
}

} // namespace

void output_signals_block(output_signals_mask* mask)
{
    sigset_t set;
    output_signals_fill(&set);
    pthread_sigmask(SIG_BLOCK, &set, &mask->previous);
}

void output_signals_unblock(const output_signals_mask* mask)
{
    pthread_sigmask(SIG_SETMASK, &mask->previous, nullptr);
}

void output_signals_install_handlers()
{
    struct sigaction action {};
    action.sa_handler = output_signals_on_signal;
    output_signals_fill(&action.sa_mask);
    // NSIG bounds every signal number, the real-time ones included.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction previous {};
        // Only a signal at its default action: one the caller set to be
        // ignored (nohup, a background job) stays ignored, since the run is
        // not meant to end on it, and a handler a runtime installed (a
        // sanitizer's for SIGSEGV) stays in place.
        if (sigismember(&action.sa_mask, signal_number) == 1 && sigaction(signal_number, nullptr, &previous) == 0 &&
            (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL) {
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
