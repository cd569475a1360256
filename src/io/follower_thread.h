// Threads beside the main one for a CRC pass: whether the machine has a
// second CPU to run them on, starting one so that it never takes a cleanup
// signal, and the count a reader hands over to a thread that follows it
// (the packer's CRC thread). What the threads compute belongs to their
// users; this module owns only their start and their meeting point.
//
// The threads start with every cleanup signal blocked, so a signal always
// runs its handler on the main thread, the one that opens, writes and
// commits outputs (output_signals.h): the cleanup runs once, there, and the
// process dies of the signal as it does with one thread.
#pragma once

#include "io/output_signals.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// The hand-over: the reader raises the count in `ready` as it reads, and
// sets `ended` once it hands over no more. A mutex and a condition
// variable rather than std::atomic's wait, whose fallback where there is
// no futex (libstdc++ 12, as MinGW builds it) can lose a notify: a
// Windows run under wine was seen waiting for ever.
struct follower_progress {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t ready = 0;
    bool ended = false;
};

// How many CPUs the process may run on: its affinity mask where the
// platform has one, else the CPUs the standard library counts; at least 1.
unsigned follower_thread_cpus();

// True when the process may run on more than one CPU.
bool follower_thread_worthwhile();

// Starts `body(argument)` on a thread of its own with the cleanup signals
// blocked in it. Returns false, with `*thread` not joinable, when no thread
// can be started; the caller then does the work itself.
template <typename Record> bool follower_thread_start(std::thread* thread, void (*body)(Record*), Record* argument)
{
    // A new thread inherits the mask of the thread that starts it.
    output_signals_mask mask;
    output_signals_block(&mask);
    bool started = true;
    // std::thread reports no thread as std::system_error, and no memory for
    // its state as std::bad_alloc; either way the caller does the work
    // itself, and nothing is thrown past the library's C calls.
    try {
        *thread = std::thread(body, argument);
    } catch (...) {
        started = false;
    }
    output_signals_unblock(&mask);
    return started;
}

// Reader side: the count becomes `count`, and the follower is woken.
void follower_progress_hand_over(follower_progress* progress, std::size_t count);
// Reader side: no more hand-overs; the follower finishes what it was given.
void follower_progress_end(follower_progress* progress);

// Follower side: waits until the count passes `taken` or the reader has
// ended; returns the count (equal to `taken` only once nothing more will
// come).
std::size_t follower_progress_wait_ready(follower_progress* progress, std::size_t taken);
