#include "io/follower_thread.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

unsigned follower_thread_cpus()
{
#if defined(_WIN32)
    // A process confined to some CPUs (start /affinity, a job object) has
    // only those to run its threads on.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) {
            ++count;
        }
        return count;
    }
#elif defined(__linux__)
    // A process confined to some CPUs (taskset, a container's cpuset) has
    // only those to run its threads on.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
#endif
    const unsigned counted = std::thread::hardware_concurrency();
    return counted > 0 ? counted : 1;
}

bool follower_thread_worthwhile()
{
    return follower_thread_cpus() > 1;
}

void follower_progress_hand_over(follower_progress* progress, std::size_t count)
{
    {
        const std::lock_guard<std::mutex> held(progress->lock);
        progress->ready = count;
    }
    progress->changed.notify_one();
}

void follower_progress_end(follower_progress* progress)
{
    {
        const std::lock_guard<std::mutex> held(progress->lock);
        progress->ended = true;
    }
    progress->changed.notify_one();
}

std::size_t follower_progress_wait_ready(follower_progress* progress, std::size_t taken)
{
    std::unique_lock<std::mutex> held(progress->lock);
    while (!progress->ended && progress->ready <= taken) {
        progress->changed.wait(held);
    }
    return progress->ready;
}
