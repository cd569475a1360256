// A second thread that works over what the reading thread has already read
// while the next read is in flight: whether the machine has a second CPU to
// run it on, starting it so that it never takes a cleanup signal, and the
// count the two threads hand over with (bytes of one buffer, or chunks of a
// double buffer). What the follower computes belongs to its user; this
// module owns only the threads' meeting points.
//
// The follower starts with every cleanup signal blocked, so a signal always
// runs its handler on the reading thread, which alone opens, writes and
// commits outputs (output_signals.h): the cleanup runs once, there, and the
// process dies of the signal as it does with one thread.
#pragma once

#include "io/output_signals.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>

// The hand-over: the reader raises `ready` as it reads, the follower raises
// `taken` as it finishes, and `ended` says the reader hands over no more.
// Both wait on `changed` under `lock`.
struct follower_progress {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t ready = 0;
    std::size_t taken = 0;
    bool ended = false;
};

// True when the process may run on more than one CPU (its affinity mask
// where the platform has one, else the CPUs the standard library counts).
bool follower_thread_worthwhile();

// Starts `body(argument)` on a thread of its own with the cleanup signals
// blocked in it. Returns false, with `*thread` not joinable, when no thread
// can be started; the caller then does the work itself.
template <typename Record> bool follower_thread_start(std::thread* thread, void (*body)(Record*), Record* argument);

// Reader side: `ready` becomes `count`, and the follower is woken.
void follower_progress_hand_over(follower_progress* progress, std::size_t count);
// Reader side: no more hand-overs; the follower finishes what it was given.
void follower_progress_end(follower_progress* progress);
// Reader side: waits until the follower has taken at least `count`.
void follower_progress_wait_taken(follower_progress* progress, std::size_t count);

// Follower side: `taken` becomes `count`, and the reader is woken.
void follower_progress_take(follower_progress* progress, std::size_t count);
// Follower side: waits until `ready` passes `taken` or the reader has ended;
// returns `ready` (equal to `taken` only once nothing more will come).
std::size_t follower_progress_wait_ready(follower_progress* progress, std::size_t taken);

template <typename Record> bool follower_thread_start(std::thread* thread, void (*body)(Record*), Record* argument)
{
    // A new thread inherits the mask of the thread that starts it.
    output_signals_mask mask;
    output_signals_block(&mask);
    bool started = true;
    try {
        *thread = std::thread(body, argument);
    } catch (const std::system_error&) {
        started = false;
    }
    output_signals_unblock(&mask);
    return started;
}
