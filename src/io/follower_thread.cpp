#include "io/follower_thread.h"

#if defined(__linux__)
#include <sched.h>
#endif

bool follower_thread_worthwhile()
{
#if defined(__linux__)
    // A process confined to one CPU (taskset, a container's cpuset) would
    // only take turns between its two threads.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return CPU_COUNT(&allowed) > 1;
    }
#endif
    return std::thread::hardware_concurrency() > 1;
}

void follower_progress_hand_over(follower_progress* progress, std::size_t count)
{
    {
        const std::lock_guard<std::mutex> held(progress->lock);
        progress->ready = count;
    }
    progress->changed.notify_all();
}

void follower_progress_end(follower_progress* progress)
{
    {
        const std::lock_guard<std::mutex> held(progress->lock);
        progress->ended = true;
    }
    progress->changed.notify_all();
}

void follower_progress_wait_taken(follower_progress* progress, std::size_t count)
{
    std::unique_lock<std::mutex> held(progress->lock);
    progress->changed.wait(held, [&] {
        return progress->taken >= count;
    });
}

void follower_progress_take(follower_progress* progress, std::size_t count)
{
    {
        const std::lock_guard<std::mutex> held(progress->lock);
        progress->taken = count;
    }
    progress->changed.notify_all();
}

std::size_t follower_progress_wait_ready(follower_progress* progress, std::size_t taken)
{
    std::unique_lock<std::mutex> held(progress->lock);
    progress->changed.wait(held, [&] {
        return progress->ready > taken || progress->ended;
    });
    return progress->ready;
}
