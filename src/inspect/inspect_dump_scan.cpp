// The scan keeps a window of the dump in its buffer: a position is decided
// (header or not) only once the plausible bytes after it are there, so the
// last few bytes of each read stay for the next one and a header that
// straddles two reads is found as any other. Every byte goes once through
// the magic search (memchr, then vector code where the magic's bytes are
// frequent) and, inside an image, once through the checker's CRC; erased
// stretches are found by testing aligned blocks with memcmp, so data costs
// about one byte comparison per block and fill one memcmp.
#include "inspect/inspect_dump_scan.h"

#include "io/file_stream.h"

#include <cstring>

#if defined(INSPECT_DUMP_SCAN_AVX2)
#include <immintrin.h>
#endif

namespace {

// Runs of at least inspect_dump_scan_erased_minimum bytes always hold one
// whole block of half that, aligned on its size in the file.
constexpr std::uint64_t s_blockSize = inspect_dump_scan_erased_minimum / 2;
static_assert(2 * s_blockSize - 1 <= inspect_dump_scan_erased_minimum, "a minimal run must hold an aligned block");

constexpr std::uint64_t s_noHeader = UINT64_MAX;

// Starts the magic search tests at once, and after each 'I' found.
constexpr std::size_t s_searchBlock = 256;
constexpr std::size_t s_searchWindow = 64 * 1024;

bool inspect_dump_scan_is_fill(const inspect_dump_scan* scan, std::uint8_t value)
{
    return scan->anyFill ? value == 0xFF || value == 0x00 : value == scan->fill;
}

const std::uint8_t* inspect_dump_scan_at(const inspect_dump_scan* scan, std::uint64_t offset)
{
    return scan->buffer + (offset - scan->base);
}

// The first offset in [from, to) whose byte is not `value`; `to` when all are.
std::uint64_t inspect_dump_scan_run_end(const inspect_dump_scan* scan, std::uint64_t from, std::uint64_t to,
                                        std::uint8_t value)
{
    const std::uint8_t* bytes = inspect_dump_scan_at(scan, from);
    const std::size_t count = static_cast<std::size_t>(to - from);
    std::size_t i = 0;
    if (count > 0 && bytes[0] == value) {
        // Each memcmp of a block against itself one byte on proves the block
        // and the byte after it equal to its first byte.
        constexpr std::size_t step = 256;
        while (i + step < count && std::memcmp(bytes + i, bytes + i + 1, step) == 0) {
            i += step;
        }
    }
    while (i < count && bytes[i] == value) {
        ++i;
    }
    return from + i;
}

// The first header at or after the cursor and before `limit`, or limit.
std::uint64_t inspect_dump_scan_header_before(inspect_dump_scan* scan, std::uint64_t limit)
{
    if (scan->headerAhead) {
        return scan->nextHeader < limit ? scan->nextHeader : limit;
    }
    const std::uint64_t from = scan->searchedTo > scan->cursor ? scan->searchedTo : scan->cursor;
    if (from < limit) {
        const std::size_t found = inspect_dump_scan_find(scan->buffer, static_cast<std::size_t>(from - scan->base),
                                                         static_cast<std::size_t>(limit - scan->base), scan->filled);
        scan->searchedTo = limit;
        if (scan->base + found < limit) {
            scan->headerAhead = true;
            scan->nextHeader = scan->base + found;
            return scan->nextHeader;
        }
    }
    return limit;
}

// Keeps the undecided tail and reads the next chunk after it.
void inspect_dump_scan_refill(inspect_dump_scan* scan)
{
    const std::size_t consumed = static_cast<std::size_t>(scan->cursor - scan->base);
    const std::size_t kept = scan->filled - consumed;
    std::memmove(scan->buffer, scan->buffer + consumed, kept);
    scan->base = scan->cursor;
    const std::size_t got = std::fread(scan->buffer + kept, 1, scan->chunkSize, scan->stream);
    if (std::ferror(scan->stream)) {
        scan->readError = file_stream_error();
    }
    scan->filled = kept + got;
    scan->ended = got < scan->chunkSize;
}

void inspect_dump_scan_start_image(inspect_dump_scan* scan, std::uint64_t at)
{
    scan->state = inspect_dump_scan_state::image;
    scan->regionStart = at;
    scan->cursor = at;
    const std::uint32_t payload_size = boot_header_word(inspect_dump_scan_at(scan, at) + 3 * boot_header_field_size);
    scan->imageEnd = at + boot_header_size + payload_size;
    boot_check_init(&scan->check);
    scan->headerAhead = false;
    scan->searchedTo = at + 1;
}

void inspect_dump_scan_start_data(inspect_dump_scan* scan, std::uint64_t at)
{
    scan->state = inspect_dump_scan_state::data;
    scan->regionStart = at;
    scan->runPending = false;
}

void inspect_dump_scan_start_erased(inspect_dump_scan* scan, std::uint64_t at, std::uint8_t value)
{
    scan->state = inspect_dump_scan_state::erased;
    scan->regionStart = at;
    scan->erasedValue = value;
    scan->runPending = false;
}

void inspect_dump_scan_emit_plain(const inspect_dump_scan* scan, inspect_dump_scan_kind kind, std::uint64_t end,
                                  inspect_dump_scan_region* region)
{
    *region = {};
    region->kind = kind;
    region->offset = scan->regionStart;
    region->length = end - scan->regionStart;
    region->value = kind == inspect_dump_scan_kind::erased ? scan->erasedValue : 0;
}

// The image from regionStart, its room ending at `end`.
void inspect_dump_scan_emit_image(inspect_dump_scan* scan, std::uint64_t end, bool next_header,
                                  inspect_dump_scan_region* region)
{
    *region = {};
    region->kind = inspect_dump_scan_kind::image;
    region->offset = scan->regionStart;
    region->length = end - scan->regionStart;
    boot_check_header words;
    region->broken = boot_check_finish(&scan->check, &words);
    region->check = scan->check;
    boot_header& header = region->header;
    header.magic = words.magic;
    header.loadAddress = words.loadAddress;
    header.fixedOneA = words.fixedOneA;
    header.payloadSize = words.payloadSize;
    header.fixedOneB = words.fixedOneB;
    header.payloadOffset = words.payloadOffset;
    header.reservedA = words.reservedA;
    header.reservedB = words.reservedB;
    header.payloadCrc = words.payloadCrc;
    region->fits = end == scan->imageEnd;
    region->runsIntoNext = !region->fits && next_header;
    inspect_verdict_facts& facts = region->facts;
    // The image's own bytes: with no exact-length rule to apply, the length
    // the verdict compares is the one the header claims when it fits.
    facts.imageLength = region->length;
    facts.imageLengthExact = true;
    facts.crcComputed = region->fits;
    facts.computedCrc = scan->check.crc;
    facts.rules = region->broken;
    facts.layout.offset = region->offset;
    facts.layout.offsetGiven = true;
}

// Data from the cursor to `to`: finds the first run of fill long enough to
// be erased. Returns true when a data region ended before it.
bool inspect_dump_scan_data(inspect_dump_scan* scan, std::uint64_t to, inspect_dump_scan_region* region)
{
    if (scan->runPending) {
        const std::uint64_t end = inspect_dump_scan_run_end(scan, scan->cursor, to, scan->runValue);
        if (end - scan->runStart >= inspect_dump_scan_erased_minimum) {
            const std::uint64_t start = scan->runStart;
            const bool data_before = start > scan->regionStart;
            if (data_before) {
                inspect_dump_scan_emit_plain(scan, inspect_dump_scan_kind::data, start, region);
            }
            inspect_dump_scan_start_erased(scan, start, scan->runValue);
            scan->cursor = end;
            return data_before;
        }
        scan->cursor = end;
        if (end == to) {
            return false;
        }
        scan->runPending = false;
    }
    const std::uint64_t from = scan->cursor;
    std::uint64_t block = (from + s_blockSize - 1) / s_blockSize * s_blockSize;
    std::uint64_t searched = from; // no run of fill starts between from and here
    while (block + s_blockSize <= to) {
        const std::uint8_t* bytes = inspect_dump_scan_at(scan, block);
        if (!inspect_dump_scan_is_fill(scan, bytes[0]) || std::memcmp(bytes, bytes + 1, s_blockSize - 1) != 0) {
            block += s_blockSize;
            continue;
        }
        const std::uint8_t value = bytes[0];
        std::uint64_t start = block;
        while (start > searched && *inspect_dump_scan_at(scan, start - 1) == value) {
            --start;
        }
        const std::uint64_t end = inspect_dump_scan_run_end(scan, block + s_blockSize, to, value);
        if (end - start >= inspect_dump_scan_erased_minimum) {
            const bool data_before = start > scan->regionStart;
            if (data_before) {
                inspect_dump_scan_emit_plain(scan, inspect_dump_scan_kind::data, start, region);
            }
            inspect_dump_scan_start_erased(scan, start, value);
            scan->cursor = end;
            return data_before;
        }
        if (end == to) {
            scan->runPending = true;
            scan->runStart = start;
            scan->runValue = value;
            scan->cursor = to;
            return false;
        }
        searched = end;
        block = (end + s_blockSize - 1) / s_blockSize * s_blockSize;
    }
    // A run reaching `to` may go on in the next read: it is shorter than
    // two blocks, or a block of it would have been found above.
    scan->cursor = to;
    if (to > searched) {
        const std::uint8_t value = *inspect_dump_scan_at(scan, to - 1);
        if (inspect_dump_scan_is_fill(scan, value)) {
            std::uint64_t start = to - 1;
            while (start > searched && *inspect_dump_scan_at(scan, start - 1) == value) {
                --start;
            }
            scan->runPending = true;
            scan->runStart = start;
            scan->runValue = value;
        }
    }
    return false;
}

// The first block of s_searchBlock starts from `at`, whole before `end`,
// where the magic's first and last bytes stand at one start; the first start
// not tested when there is none. Two loads per vector instead of four, and a
// block of random bytes holds the pair once in 256 blocks; bytes throughout,
// as a wider accumulator makes the vectors narrower. The AVX2 path below
// answers the same question its own way.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline std::size_t
inspect_dump_scan_hit_block(const std::uint8_t* bytes, std::size_t at, std::size_t end)
{
    for (; at + s_searchBlock <= end; at += s_searchBlock) {
        const std::uint8_t* block = bytes + at;
        std::uint8_t hits = 0;
        for (std::size_t i = 0; i < s_searchBlock; ++i) {
            const auto differ = static_cast<std::uint8_t>((block[i] ^ 'I') | (block[i + 3] ^ 'R'));
            hits |= static_cast<std::uint8_t>(differ == 0);
        }
        if (hits != 0) {
            return at;
        }
    }
    return at;
}

std::size_t inspect_dump_scan_hit_block_portable(const std::uint8_t* bytes, std::size_t at, std::size_t end)
{
    return inspect_dump_scan_hit_block(bytes, at, end);
}

#if defined(INSPECT_DUMP_SCAN_AVX2)
// The same answer from one load per 32 bytes instead of two: a start at an
// even distance from the block's shows "IH" in the 16-bit word at that
// distance, one at an odd distance "HD" in the word after it, so the words
// at even distances 0 to 256 hold one or the other wherever the magic
// starts, and random bytes show either once in 256 blocks, as the pair
// above. The second load, three bytes on, crossed a cache line every other
// time.
__attribute__((target("avx2"))) std::size_t inspect_dump_scan_hit_block_avx2(const std::uint8_t* bytes, std::size_t at,
                                                                             std::size_t end)
{
    const __m256i first = _mm256_set1_epi16(static_cast<short>('I' | 'H' << 8));
    const __m256i middle = _mm256_set1_epi16(static_cast<short>('H' | 'D' << 8));
    for (; at + s_searchBlock <= end; at += s_searchBlock) {
        const std::uint8_t* block = bytes + at;
        __m256i hits = _mm256_setzero_si256();
        for (std::size_t i = 0; i < s_searchBlock; i += sizeof(__m256i)) {
            const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i));
            hits = _mm256_or_si256(
                hits, _mm256_or_si256(_mm256_cmpeq_epi16(words, first), _mm256_cmpeq_epi16(words, middle)));
        }
        if (_mm256_testz_si256(hits, hits) == 0 || (block[s_searchBlock] == 'H' && block[s_searchBlock + 1] == 'D')) {
            return at;
        }
    }
    return at;
}
#endif

} // namespace

bool inspect_dump_scan_plausible(const std::uint8_t* bytes)
{
    if (boot_header_word(bytes) != boot_header_magic) {
        return false;
    }
    int wrong = 0;
    for (std::size_t i = 1; i < inspect_dump_scan_plausible_bytes / boot_header_field_size; ++i) {
        const boot_header_field& field = boot_header_fields[i];
        if (field.fixedValue && boot_header_word(bytes + i * boot_header_field_size) != *field.fixedValue) {
            ++wrong;
        }
    }
    return wrong <= 1;
}

std::size_t inspect_dump_scan_find(const std::uint8_t* bytes, std::size_t from, std::size_t to, std::size_t available)
{
    return inspect_dump_scan_find_on(inspect_dump_scan_fastest_path(), bytes, from, to, available);
}

inspect_dump_scan_path inspect_dump_scan_fastest_path()
{
#if defined(INSPECT_DUMP_SCAN_AVX2)
    // libgcc's and compiler-rt's check also asks whether the operating
    // system saves the YMM registers (XCR0), without which AVX code faults.
    static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
    return s_avx2 ? inspect_dump_scan_path::avx2 : inspect_dump_scan_path::portable;
#else
    return inspect_dump_scan_path::portable;
#endif
}

std::size_t inspect_dump_scan_find_on(inspect_dump_scan_path path, const std::uint8_t* bytes, std::size_t from,
                                      std::size_t to, std::size_t available)
{
    // memchr on 'I' skips erased flash and text at its full speed but stops
    // every 256 bytes in random data (a payload), where it took 29% of the
    // scan of a random 64 MiB file. So after each 'I' a window is tested a
    // block of starts at a time (inspect_dump_scan_hit_block); a start is
    // looked at alone only in a block that holds the magic's first and last
    // bytes at one start.
    std::size_t at = from;
    while (at < to) {
        const void* hit = std::memchr(bytes + at, 'I', to - at);
        if (hit == nullptr) {
            return to;
        }
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
        const std::size_t window_end = to - at > s_searchWindow ? at + s_searchWindow : to;
        // Whole blocks whose last start's magic is in the buffer.
        const std::size_t last = available - (boot_header_field_size - 1);
        const std::size_t blocks_end = available >= boot_header_field_size - 1 && last < window_end ? last : window_end;
        while (at + s_searchBlock <= blocks_end) {
#if defined(INSPECT_DUMP_SCAN_AVX2)
            at = path == inspect_dump_scan_path::avx2 ? inspect_dump_scan_hit_block_avx2(bytes, at, blocks_end)
                                                      : inspect_dump_scan_hit_block_portable(bytes, at, blocks_end);
#else
            static_cast<void>(path);
            at = inspect_dump_scan_hit_block_portable(bytes, at, blocks_end);
#endif
            if (at + s_searchBlock > blocks_end) {
                break;
            }
            const std::uint8_t* block = bytes + at;
            for (const std::uint8_t* start = block;;) {
                const void* found = std::memchr(start, 'I', static_cast<std::size_t>(block + s_searchBlock - start));
                if (found == nullptr) {
                    break;
                }
                start = static_cast<const std::uint8_t*>(found);
                const auto index = static_cast<std::size_t>(start - bytes);
                if (index + inspect_dump_scan_plausible_bytes <= available && inspect_dump_scan_plausible(start)) {
                    return index;
                }
                ++start;
            }
            at += s_searchBlock;
        }
        for (; at < window_end; ++at) {
            if (bytes[at] == 'I' && at + inspect_dump_scan_plausible_bytes <= available &&
                inspect_dump_scan_plausible(bytes + at)) {
                return at;
            }
        }
    }
    return to;
}

void inspect_dump_scan_init(inspect_dump_scan* scan, std::FILE* stream, std::uint8_t* buffer, std::size_t chunk_size,
                            std::uint64_t offset, std::uint8_t fill, bool any_fill)
{
    *scan = {};
    scan->stream = stream;
    scan->buffer = buffer;
    scan->chunkSize = chunk_size;
    scan->fill = fill;
    scan->anyFill = any_fill;
    scan->base = offset;
    scan->cursor = offset;
    scan->searchedTo = offset;
    scan->nextHeader = s_noHeader;
    inspect_dump_scan_start_data(scan, offset);
}

bool inspect_dump_scan_next(inspect_dump_scan* scan, inspect_dump_scan_region* region)
{
    for (;;) {
        if (scan->state == inspect_dump_scan_state::done || scan->readError != 0) {
            return false;
        }
        const std::uint64_t end = scan->base + scan->filled;
        // Before the end of the stream, a start is decided only with its
        // plausible bytes in the buffer.
        const std::uint64_t limit =
            scan->ended
                ? end
                : (end >= inspect_dump_scan_plausible_bytes - 1 ? end - (inspect_dump_scan_plausible_bytes - 1) : 0);
        if (scan->cursor >= limit) {
            if (!scan->ended) {
                inspect_dump_scan_refill(scan);
                continue;
            }
            const inspect_dump_scan_state state = scan->state;
            scan->state = inspect_dump_scan_state::done;
            if (state == inspect_dump_scan_state::image) {
                inspect_dump_scan_emit_image(scan, end, false, region);
                return true;
            }
            if (end == scan->regionStart) {
                return false;
            }
            inspect_dump_scan_emit_plain(scan,
                                         state == inspect_dump_scan_state::erased ? inspect_dump_scan_kind::erased
                                                                                  : inspect_dump_scan_kind::data,
                                         end, region);
            return true;
        }
        if (scan->state == inspect_dump_scan_state::erased && !scan->headerAhead && scan->erasedValue != 'I') {
            // No header starts inside a run of fill that is not the magic's
            // first letter: the search starts where the run ends.
            scan->cursor = inspect_dump_scan_run_end(scan, scan->cursor, limit, scan->erasedValue);
            if (scan->cursor == limit) {
                continue;
            }
        }
        const std::uint64_t header = inspect_dump_scan_header_before(scan, limit);
        if (scan->state == inspect_dump_scan_state::image) {
            std::uint64_t to = header < scan->imageEnd ? header : scan->imageEnd;
            to = to < limit ? to : limit;
            boot_check_update(&scan->check, inspect_dump_scan_at(scan, scan->cursor),
                              static_cast<std::size_t>(to - scan->cursor));
            scan->cursor = to;
            if (to == scan->imageEnd) {
                inspect_dump_scan_emit_image(scan, to, false, region);
                inspect_dump_scan_start_data(scan, to);
                return true;
            }
            if (to == header && header < limit) {
                inspect_dump_scan_emit_image(scan, to, true, region);
                inspect_dump_scan_start_image(scan, header);
                return true;
            }
            continue;
        }
        bool emitted = false;
        if (scan->state == inspect_dump_scan_state::erased) {
            const std::uint64_t run_end = inspect_dump_scan_run_end(scan, scan->cursor, header, scan->erasedValue);
            scan->cursor = run_end;
            if (run_end < header) {
                inspect_dump_scan_emit_plain(scan, inspect_dump_scan_kind::erased, run_end, region);
                inspect_dump_scan_start_data(scan, run_end);
                return true;
            }
        } else {
            emitted = inspect_dump_scan_data(scan, header, region);
            if (emitted) {
                return true;
            }
            if (scan->cursor < header) {
                continue;
            }
        }
        if (header < limit && scan->cursor == header) {
            // The region before the header ends with it: a run too short to
            // be erased stays data.
            if (header > scan->regionStart) {
                inspect_dump_scan_emit_plain(scan,
                                             scan->state == inspect_dump_scan_state::erased
                                                 ? inspect_dump_scan_kind::erased
                                                 : inspect_dump_scan_kind::data,
                                             header, region);
                emitted = true;
            }
            inspect_dump_scan_start_image(scan, header);
            if (emitted) {
                return true;
            }
        }
    }
}

bool inspect_dump_scan_nearest_header(std::FILE* stream, std::uint8_t* buffer, std::size_t chunk_size,
                                      std::uint64_t skip, std::uint64_t* found)
{
    bool before = false;
    std::uint64_t base = 0;
    std::size_t filled = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer + filled, 1, chunk_size, stream);
        if (std::ferror(stream)) {
            return false;
        }
        filled += got;
        const bool ended = got < chunk_size;
        const std::size_t keep = inspect_dump_scan_plausible_bytes - 1;
        const std::size_t limit = ended ? filled : (filled > keep ? filled - keep : 0);
        for (std::size_t at = inspect_dump_scan_find(buffer, from, limit, filled); at < limit;
             at = inspect_dump_scan_find(buffer, at + 1, limit, filled)) {
            const std::uint64_t header = base + at;
            if (header < skip) {
                *found = header;
                before = true;
            } else if (header > skip) {
                if (!before || header - skip < skip - *found) {
                    *found = header;
                }
                return true;
            }
        }
        if (ended) {
            return before;
        }
        std::memmove(buffer, buffer + limit, filled - limit);
        base += limit;
        filled -= limit;
        from = 0;
    }
}
