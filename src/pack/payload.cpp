#include "pack/payload.h"

#include "crc32/crc32.h"
#include "io/file_stream.h"
#include "io/follower_thread.h"

#include <cstdint>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Growth start for input that holds more than its reported size (pipes and
// /proc files report none); doubling from here keeps the number of
// reallocations near 15 even at the size limit.
constexpr std::size_t s_streamInitialCapacity = std::size_t{64} * 1024;

// From this reported size the CRC runs on a second thread, a read step
// behind the reads; below it, starting and ending the thread costs what the
// CRC it hides does. Whole runs against one thread, alternating, on a Zen 2
// EPYC (the CRC on PCLMULQDQ at 12 GiB/s): 1.02x the time at 4 MiB, 0.99x
// at 8 MiB, 0.92x at 16 MiB.
constexpr std::int64_t s_followMinimumSize = std::int64_t{8} << 20;
// The CRC thread reads each step from the caches the read has just filled;
// steps of 128 KiB to 8 MiB measured the same, and 2 MiB is a huge page.
constexpr std::size_t s_followStep = std::size_t{2} << 20;

#if defined(__linux__)
constexpr std::size_t s_hugePageSize = std::size_t{2} * 1024 * 1024;
// From here the buffer is a huge page of its own, though most of it stays
// unused: one fault and one zeroed 2 MiB page cost less than the kernel
// mapping 128 and more small pages. Measured in whole runs against the
// small pages, alternating: 0.85x the time at 512 KiB and 0.79x at 1 MiB,
// but 1.04x from 128 KiB.
constexpr std::size_t s_hugePageMinimumSize = std::size_t{512} * 1024;
// Smaller buffers come from the heap's own pages, already mapped.
constexpr std::size_t s_populateMinimumSize = std::size_t{64} * 1024;
#endif

// The image buffer. On Linux one of 512 KiB or more is aligned to 2 MiB,
// rounded up to a whole 2 MiB and offered to the kernel for transparent huge
// pages: filling a fresh 1 GiB buffer from the file otherwise takes 262144
// page faults, which cost more than the read and the CRC together. The
// kernel may decline; the buffer works the same.
std::uint8_t* payload_allocate_image(std::size_t size)
{
#if defined(__linux__)
    if (size >= s_hugePageMinimumSize) {
        const std::size_t rounded = (size + s_hugePageSize - 1) & ~(s_hugePageSize - 1);
        void* block = std::aligned_alloc(s_hugePageSize, rounded);
        if (block != nullptr) {
            madvise(block, rounded, MADV_HUGEPAGE);
        }
        return static_cast<std::uint8_t*>(block);
    }
#endif
    auto* block = static_cast<std::uint8_t*>(std::malloc(size));
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // Below the huge-page minimum the read takes one page fault per 4 KiB
    // page; having the kernel map the whole buffer in one call took a
    // 1 MiB run from 2.0 to 1.7 ms. Kernels before 5.14 refuse the advice,
    // and the faults happen as before.
    if (block != nullptr && size >= s_populateMinimumSize) {
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
        const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(page - 1);
        if (end > first) {
            madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
        }
    }
#endif
    return block;
}

// The CRC thread's record: it feeds `crc` with the payload bytes the reader
// hands over (a count from the payload's start), until the reader ends.
struct payload_crc_follower {
    follower_progress progress;
    const std::uint8_t* payload;
    crc32_context crc;
    std::size_t done; // payload bytes in `crc`
};

void payload_follow_crc(payload_crc_follower* follower)
{
    for (;;) {
        const std::size_t ready = follower_progress_wait_ready(&follower->progress, follower->done);
        if (ready == follower->done) {
            return;
        }
        crc32_update(&follower->crc, follower->payload + follower->done,
                     static_cast<std::int32_t>(ready - follower->done));
        follower->done = ready;
    }
}

// Reads into bytes[*used, capacity) in steps, handing each to a CRC thread,
// when the reported size is large enough and a second thread can run; the
// thread has ended when this returns, its CRC in `image`. Returns false when
// the reading is over (the end of the file, or a failed read, which leaves
// the stream's error flag set), true when the buffer is full or no thread
// ran, for the plain loop to go on.
bool payload_read_following(std::FILE* file, std::int64_t reported_size, std::uint8_t* bytes, std::size_t capacity,
                            std::size_t* used, payload_image* image)
{
    if (reported_size < s_followMinimumSize || !follower_thread_worthwhile()) {
        return true;
    }
    payload_crc_follower follower;
    follower.payload = bytes + boot_header_size;
    crc32_init(&follower.crc);
    follower.done = 0;
    std::thread thread;
    if (!follower_thread_start(&thread, payload_follow_crc, &follower)) {
        return true;
    }
    bool full = true;
    while (*used < capacity) {
        const std::size_t wanted = capacity - *used < s_followStep ? capacity - *used : s_followStep;
        const std::size_t got = std::fread(bytes + *used, 1, wanted, file);
        *used += got;
        follower_progress_hand_over(&follower.progress, *used - boot_header_size);
        if (got < wanted) {
            full = false;
            break;
        }
    }
    follower_progress_end(&follower.progress);
    thread.join();
    image->crc = follower.crc;
    image->crcBytes = static_cast<std::int32_t>(follower.done);
    return full;
}

// Reads to end of file whatever size was reported: /proc files report 0 and
// sysfs files 4096 whatever they hold, and a file may grow or shrink while it
// is read. The payload is what the reads deliver, as cat would copy it. A
// reported size only sets the first allocation, so a regular file is read
// into a buffer of its own size, and the end is confirmed by one more read
// that returns nothing.
payload_read_status payload_read_to_end(std::FILE* file, std::int64_t reported_size, payload_image* image)
{
    if (reported_size > payload_max_size) {
        return payload_read_status::too_large;
    }
    constexpr auto capacity_limit = boot_header_size + static_cast<std::size_t>(payload_max_size);
    std::size_t capacity = boot_header_size + static_cast<std::size_t>(reported_size);
    std::size_t used = boot_header_size;
    auto* bytes = payload_allocate_image(capacity);
    if (bytes == nullptr) {
        return payload_read_status::out_of_memory;
    }
    payload_read_status status = payload_read_status::ok;
    const bool go_on = payload_read_following(file, reported_size, bytes, capacity, &used, image);
    if (!go_on && std::ferror(file) != 0) {
        status = payload_read_status::read_error;
    }
    while (go_on) {
        if (used < capacity) {
            const std::size_t wanted = capacity - used;
            const std::size_t got = std::fread(bytes + used, 1, wanted, file);
            used += got;
            if (got == wanted) {
                continue;
            }
            if (std::ferror(file) != 0) {
                status = payload_read_status::read_error;
            }
            break; // end of file
        }
        // The buffer is full: one byte tells whether there is more.
        const int next = std::fgetc(file);
        if (next == EOF) {
            if (std::ferror(file) != 0) {
                status = payload_read_status::read_error;
            }
            break;
        }
        if (capacity == capacity_limit) {
            status = payload_read_status::too_large;
            break;
        }
        std::size_t grown = capacity * 2;
        if (capacity - boot_header_size < s_streamInitialCapacity) {
            grown = boot_header_size + s_streamInitialCapacity;
        } else if (capacity > capacity_limit / 2) {
            grown = capacity_limit;
        }
        auto* larger = static_cast<std::uint8_t*>(std::realloc(bytes, grown));
        if (larger == nullptr) {
            status = payload_read_status::out_of_memory;
            break;
        }
        bytes = larger;
        capacity = grown;
        bytes[used++] = static_cast<std::uint8_t>(next);
    }
    if (status != payload_read_status::ok) {
        std::free(bytes);
        image->crcBytes = 0;
        return status;
    }
    image->bytes = bytes;
    image->payloadSize = static_cast<std::int32_t>(used - boot_header_size);
    return payload_read_status::ok;
}

} // namespace

payload_read_status payload_read(std::FILE* file, payload_image* image)
{
    image->bytes = nullptr;
    image->payloadSize = 0;
    image->crcBytes = 0;
    const std::int64_t size = file_stream_size(file);
    return payload_read_to_end(file, size >= 0 ? size : 0, image);
}

void payload_write_header(payload_image* image, std::uint32_t loadAddress)
{
    boot_header header;
    boot_header_init(&header, loadAddress, static_cast<std::uint32_t>(image->payloadSize));
    crc32_context crc = image->crc;
    if (image->crcBytes == 0) {
        crc32_init(&crc);
    }
    crc32_update(&crc, image->bytes + boot_header_size + image->crcBytes, image->payloadSize - image->crcBytes);
    crc32_finalize(&crc, &header.payloadCrc);
    boot_header_encode(&header, image->bytes);
}
