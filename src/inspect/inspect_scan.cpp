#include "inspect/inspect_scan.h"

#include "boot_check/boot_check_crc.h"
#include "io/file_stream.h"
#include "io/follower_thread.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Reads up to `count` bytes of `file`, a chunk at a time through `chunk`,
// handing each to `consume(bytes, size, offset)`, where offset counts the
// bytes before it; stops early at the end of the file or at a failed read,
// whose errno goes to `*read_error`. Returns how many bytes were read.
template <typename Consume>
std::uint64_t inspect_scan_read_chunks(std::FILE* file, bool sequential, std::uint8_t* chunk, std::uint64_t count,
                                       int* read_error, Consume consume)
{
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t left = count - done;
        const std::size_t want =
            left < inspect_scan_chunk_size ? static_cast<std::size_t>(left) : inspect_scan_chunk_size;
        int error = 0;
        const std::size_t got = file_stream_read(file, sequential, chunk, want, &error);
        if (error != 0) {
            *read_error = error;
            break;
        }
        consume(chunk, got, done);
        done += got;
        if (got < want) {
            break;
        }
    }
    return done;
}

// From this many payload bytes of a regular file, the CRC pass runs on
// several threads, each reading chunks of its own at their offsets and
// computing their CRCs, joined at the end. Three threads read and CRC a
// 1 GiB image in the page cache in 0.79x the time of `cat > /dev/null` on a
// Zen 2 EPYC, where one took 1.9x and two 1.3x: the reads (the kernel's
// copies) and the CRC then run on every core at once, each core's chunk in
// its own caches. Handing one thread's chunks to another for the CRC was
// slower than one thread: the copy into lines the other core had just read
// took twice as long. Below 16 MiB starting the threads costs more than
// they gain: against one thread, 1.35x the time at 4 MiB, 1.02x at 8 MiB,
// 0.87x at 16 MiB, 0.72x at 64 MiB.
constexpr std::uint64_t s_parallelMinimumSize = std::uint64_t{16} << 20;
constexpr unsigned s_parallelThreads = 3;
// The checker's word that holds the header's payloadSize.
constexpr std::size_t s_payloadSizeWord = 3;

// What one of the threads reads: chunks first, first + threads, ... of the
// payload at `start` in the file, each one's CRC register (from 0), size
// and errno into the shared arrays. `end` is the first chunk that ended the
// read (short, or failed), which no thread reads past.
struct inspect_scan_part {
    std::FILE* file;
    const inspect_scan_memory* memory; // the file's bytes in place, or null
    std::int64_t start;
    std::uint64_t count;
    std::size_t chunks;
    std::size_t first;
    std::size_t threads;
    std::uint8_t* buffer;
    std::uint32_t* registers;
    std::size_t* sizes;
    int* errors;
    std::atomic<std::size_t>* end;
};

void inspect_scan_read_part(inspect_scan_part* part)
{
    for (std::size_t k = part->first; k < part->chunks && k < part->end->load(std::memory_order_relaxed);
         k += part->threads) {
        const std::uint64_t at = std::uint64_t{k} * inspect_scan_chunk_size;
        const std::uint64_t left = part->count - at;
        const std::size_t want =
            left < inspect_scan_chunk_size ? static_cast<std::size_t>(left) : inspect_scan_chunk_size;
        const std::uint64_t position = static_cast<std::uint64_t>(part->start) + at;
        std::size_t got = 0;
        if (part->memory != nullptr) {
            const std::uint64_t held = position < part->memory->size ? part->memory->size - position : 0;
            got = held < want ? static_cast<std::size_t>(held) : want;
            part->errors[k] = 0;
            part->registers[k] = boot_check_crc32_update(0, part->memory->data + position, got);
        } else {
            got = file_stream_read_at(part->file, part->buffer, want, static_cast<std::int64_t>(position),
                                      &part->errors[k]);
            part->registers[k] = boot_check_crc32_update(0, part->buffer, got);
        }
        part->sizes[k] = got;
        if (got < want || part->errors[k] != 0) {
            std::size_t seen = part->end->load(std::memory_order_relaxed);
            while (k < seen && !part->end->compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
            }
            return;
        }
    }
}

// The payload pass for the CRC alone (nothing copied, compared or watched
// for erased bytes) over a regular file or a buffer, on several threads; the checker
// gets the joined register as if it had been fed the bytes, and the stream
// is left after them. Returns false, having read nothing, when the pass is
// not of that kind, too short, or no second CPU or thread is there.
bool inspect_scan_pass_parallel(std::FILE* file, const inspect_scan_memory* memory, std::uint8_t* chunk,
                                std::uint64_t count, boot_check_context* check, inspect_erased_run* erased,
                                int* read_error, std::uint64_t* done)
{
    if (count < s_parallelMinimumSize || (erased != nullptr && (erased->bytes == 0 || erased->possible)) ||
        (memory == nullptr && !file_stream_reads_at_offsets(file)) || !follower_thread_worthwhile()) {
        return false;
    }
    const std::int64_t start = file_stream_tell(file);
    const auto chunks = static_cast<std::size_t>((count + inspect_scan_chunk_size - 1) / inspect_scan_chunk_size);
    const std::size_t helpers = follower_thread_cpus() > 2 ? s_parallelThreads - 1 : 1;
    // Per chunk a register, a size and an errno, then each helper's chunk.
    const std::size_t table = chunks * (sizeof(std::uint32_t) + sizeof(std::size_t) + sizeof(int));
    void* block = start >= 0 ? std::malloc(table + helpers * inspect_scan_chunk_size + alignof(std::size_t)) : nullptr;
    if (block == nullptr) {
        return false;
    }
    auto* sizes = static_cast<std::size_t*>(block);
    auto* registers = reinterpret_cast<std::uint32_t*>(sizes + chunks);
    auto* errors = reinterpret_cast<int*>(registers + chunks);
    auto* buffers = reinterpret_cast<std::uint8_t*>(errors + chunks);
    std::atomic<std::size_t> end{chunks};
    inspect_scan_part parts[s_parallelThreads];
    std::thread threads[s_parallelThreads];
    const std::size_t total = helpers + 1;
    for (std::size_t i = 0; i < total; ++i) {
        parts[i] = {file,      memory, start,  count,
                    chunks,    i,      total,  i == 0 ? chunk : buffers + (i - 1) * inspect_scan_chunk_size,
                    registers, sizes,  errors, &end};
    }
    std::size_t started = 1;
    while (started < total && follower_thread_start(&threads[started], inspect_scan_read_part, &parts[started])) {
        ++started;
    }
    if (started < total) {
        // Without all its threads the chunks of the missing ones would stay
        // unread: this pass ends, and the one-thread pass reads everything.
        end.store(0);
        for (std::size_t i = 1; i < started; ++i) {
            threads[i].join();
        }
        std::free(block);
        return false;
    }
    inspect_scan_read_part(&parts[0]);
    for (std::size_t i = 1; i < total; ++i) {
        threads[i].join();
    }
    // The chunks before the one that ended the read, and that one unless it
    // failed, carried into the checker's register in order.
    const std::size_t last = end.load();
    const std::size_t used = last < chunks && errors[last] != 0 ? last : (last < chunks ? last + 1 : chunks);
    std::uint32_t crc = check->crc;
    std::uint64_t read = 0;
    for (std::size_t k = 0; k < used; ++k) {
        crc = inspect_hint_mpeg2_zeros(crc, sizes[k]) ^ registers[k];
        read += sizes[k];
    }
    if (last < chunks && errors[last] != 0) {
        *read_error = errors[last];
    }
    // With the last payload byte comes the zero fill, as the checker adds it.
    const std::uint32_t payload_size = check->words[s_payloadSizeWord];
    if (read != 0 && check->payloadFed + read == payload_size) {
        static const std::uint8_t s_zeros[3] = {0, 0, 0};
        crc = boot_check_crc32_update(crc, s_zeros, (0u - payload_size) & 3u);
    }
    check->crc = crc;
    check->payloadFed += static_cast<std::uint32_t>(read);
    if (erased != nullptr) {
        // Already not erased: only its count goes on.
        erased->bytes += read;
    }
    std::free(block);
    *done = read;
    // The stream goes on after the bytes read, as if stdio had read them.
    if (!file_stream_seek(file, start + static_cast<std::int64_t>(read), SEEK_SET) && *read_error == 0) {
        *read_error = file_stream_error();
    }
    return true;
}

// Reads up to `count` payload bytes, or to the end of the image, through
// `check` and into `copy`, `erased` and `program` unless those are null;
// returns how many were read. `*read_error` receives the errno of a failed
// read.
std::uint64_t inspect_scan_pass_payload(std::FILE* file, bool sequential, std::uint8_t* chunk, std::uint64_t count,
                                        boot_check_context* check, inspect_extraction* copy, inspect_erased_run* erased,
                                        int* read_error, inspect_program_check* program = nullptr,
                                        const inspect_scan_memory* memory = nullptr)
{
    std::uint64_t done = 0;
    if (!sequential && copy == nullptr && program == nullptr &&
        inspect_scan_pass_parallel(file, memory, chunk, count, check, erased, read_error, &done)) {
        return done;
    }
    return inspect_scan_read_chunks(file, sequential, chunk, count, read_error,
                                    [&](const std::uint8_t* bytes, std::size_t size, std::uint64_t) {
                                        boot_check_update(check, bytes, size);
                                        if (copy != nullptr) {
                                            inspect_extraction_write(copy, bytes, size);
                                        }
                                        if (erased != nullptr) {
                                            inspect_erased_update(erased, bytes, size);
                                        }
                                        if (program != nullptr) {
                                            inspect_program_update(program, bytes, size);
                                        }
                                    });
}

// Reads the `count` bytes of a regular file after its image for as long as
// they are one erased value, and notes in the facts when all of them are.
// Only a file longer than its image gets here, which is already invalid.
void inspect_scan_file_rest(std::FILE* file, std::uint8_t* chunk, std::uint64_t count, inspect_scan_result* scan)
{
    inspect_erased_run rest;
    inspect_erased_start(&rest);
    while (rest.bytes < count && (rest.bytes == 0 || rest.possible)) {
        const std::uint64_t left = count - rest.bytes;
        const std::size_t want =
            left < inspect_scan_chunk_size ? static_cast<std::size_t>(left) : inspect_scan_chunk_size;
        const std::size_t got = file_stream_read(file, scan->sequential, chunk, want, &scan->readError);
        if (scan->readError != 0 || got == 0) {
            return;
        }
        inspect_erased_update(&rest, chunk, got);
        inspect_erased_update(&scan->erased, chunk, got);
    }
    scan->facts.restErased = rest.bytes == count && inspect_erased_all(&rest);
    scan->facts.restErasedValue = rest.value;
}

// The hints over the header and the payload that come from what the first
// pass already computed: the register before the zero fill (the fill run
// backwards), the header's CRC joined to the payload's, the slot's, and
// `pass` unless that is null.
void inspect_scan_free_hints(inspect_scan_result* scan, bool has_slot, std::uint32_t slot_crc,
                             const inspect_hint_pass_result* pass)
{
    inspect_hint_candidates& hints = scan->hints;
    const std::uint32_t payload_size = scan->header.payloadSize;
    const unsigned fill = (0u - payload_size) & 3u;
    hints = {};
    hints.stored = scan->header.payloadCrc;
    hints.correct = scan->check.crc;
    hints.noFill = inspect_hint_mpeg2_unfeed_zeros(scan->check.crc, fill);
    hints.erasedFill = inspect_hint_mpeg2_erased_fill(hints.noFill, fill);
    // The header with its CRC word as zero; the register over header, payload
    // and fill is the payload's CRC plus the header's register, less the
    // initial value, carried past the payload and fill.
    std::uint8_t header[boot_header_size];
    std::memcpy(header, scan->headerBytes, boot_header_size);
    std::memset(header + 8 * boot_header_field_size, 0, boot_header_field_size);
    const std::uint32_t header_register = boot_check_crc32_update(0xFFFFFFFFu, header, boot_header_size);
    hints.headerAndPayload =
        scan->check.crc ^ inspect_hint_mpeg2_zeros(header_register ^ 0xFFFFFFFFu, std::uint64_t{payload_size} + fill);
    hints.hasSlot = has_slot;
    hints.slot = slot_crc;
    if (pass != nullptr) {
        hints.hasPass = true;
        hints.pass = *pass;
    }
    scan->facts.hint = inspect_hint_match(&hints);
}

// Reads the `count` bytes after the image to the slot's end, counting those
// that are not the fill, and carries `*crc` over them unless that is null.
// Returns how many were read.
std::uint64_t inspect_scan_slot_rest(std::FILE* file, std::uint8_t* chunk, std::uint64_t count,
                                     inspect_scan_result* scan, std::uint32_t* crc)
{
    inspect_verdict_facts& facts = scan->facts;
    const std::uint8_t fill = facts.layout.fill;
    const std::uint64_t image_end = boot_header_size + std::uint64_t{scan->header.payloadSize};
    return inspect_scan_read_chunks(file, scan->sequential, chunk, count, &scan->readError,
                                    [&](const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) {
                                        std::size_t differing = 0;
                                        for (std::size_t i = 0; i < size; ++i) {
                                            differing += bytes[i] != fill ? 1u : 0u;
                                        }
                                        if (differing != 0 && facts.slotFillDiffering == 0) {
                                            std::size_t first = 0;
                                            while (bytes[first] == fill) {
                                                ++first;
                                            }
                                            facts.slotFillFirstOffset = image_end + offset + first;
                                            facts.slotFillFirstValue = bytes[first];
                                        }
                                        // Only a rest whose every byte differs
                                        // from the fill can be all one other
                                        // value, so a valid slot skips this.
                                        if (facts.slotRestUniform && differing == size && size != 0) {
                                            if (offset == 0) {
                                                facts.slotRestValue = bytes[0];
                                            }
                                            for (std::size_t i = 0; i < size && facts.slotRestUniform; ++i) {
                                                facts.slotRestUniform = bytes[i] == facts.slotRestValue;
                                            }
                                        } else {
                                            facts.slotRestUniform = false;
                                        }
                                        facts.slotFillDiffering += differing;
                                        inspect_erased_update(&scan->erased, bytes, size);
                                        if (crc != nullptr) {
                                            *crc = boot_check_crc32_update(*crc, bytes, size);
                                        }
                                    });
}

void inspect_scan_measure(inspect_scan_source* source)
{
    std::int64_t size = 0;
    source->regular = file_stream_is_regular(source->stream, &size);
    source->start = 0;
    source->length = -1;
    if (source->regular) {
        const std::int64_t position = file_stream_tell(source->stream);
        source->start = position > 0 ? position : 0;
        source->length = size > source->start ? size - source->start : 0;
    }
}

} // namespace

int inspect_scan_open(inspect_scan_source* source, const char* path)
{
    source->path = path;
    source->standardInput = false;
    source->stream = std::fopen(path, "rb");
    if (source->stream == nullptr) {
        return file_stream_error();
    }
    inspect_scan_measure(source);
    return 0;
}

void inspect_scan_open_standard_input(inspect_scan_source* source, const char* path)
{
    source->path = path;
    source->standardInput = true;
    file_stream_use_binary_mode(stdin);
    source->stream = stdin;
    inspect_scan_measure(source);
}

void inspect_scan_close(inspect_scan_source* source)
{
    if (source->stream != nullptr && !source->standardInput) {
        std::fclose(source->stream);
    }
    source->stream = nullptr;
}

int inspect_scan_rewind(inspect_scan_source* source)
{
    return file_stream_seek(source->stream, source->start, SEEK_SET) ? 0 : file_stream_error();
}

void inspect_scan_place(inspect_scan_source* source, const inspect_verdict_layout* layout, std::uint8_t* chunk,
                        inspect_scan_placement* placement)
{
    *placement = {0, false, false, source->length};
    const auto offset = static_cast<std::int64_t>(layout->offset);
    if (source->regular) {
        if (offset > source->length) {
            placement->offsetPastEnd = true;
            return;
        }
        if (layout->slotSize != 0 && layout->slotSize > static_cast<std::uint64_t>(source->length - offset)) {
            placement->slotPastEnd = true;
            return;
        }
        if (offset != 0 && !file_stream_seek(source->stream, source->start + offset, SEEK_SET)) {
            placement->readError = file_stream_error();
            return;
        }
        source->start += offset;
        source->length = layout->slotSize != 0 ? static_cast<std::int64_t>(layout->slotSize) : source->length - offset;
        return;
    }
    const std::uint64_t skipped =
        inspect_scan_read_chunks(source->stream, file_stream_is_sequential(source->stream), chunk, layout->offset,
                                 &placement->readError, [](const std::uint8_t*, std::size_t, std::uint64_t) {});
    placement->offsetPastEnd = placement->readError == 0 && skipped < layout->offset;
}

bool inspect_scan_header(std::FILE* file, inspect_scan_result* scan, const inspect_verdict_layout* layout)
{
    *scan = {};
    if (layout != nullptr) {
        scan->facts.layout = *layout;
    }
    boot_check_init(&scan->check);
    scan->sequential = file_stream_is_sequential(file);
    inspect_erased_start(&scan->erased);
    const std::size_t header_read =
        file_stream_read(file, scan->sequential, scan->headerBytes, boot_header_size, &scan->readError);
    if (scan->readError != 0) {
        return false;
    }
    boot_check_update(&scan->check, scan->headerBytes, header_read);
    inspect_erased_update(&scan->erased, scan->headerBytes, header_read);
    if (header_read < boot_header_size) {
        // The region ended within the header: every byte of it was read.
        scan->facts.erased = inspect_erased_all(&scan->erased);
        scan->facts.erasedValue = scan->erased.value;
        scan->broken = boot_check_finish(&scan->check, nullptr);
        scan->facts.imageLength = header_read;
        scan->facts.imageLengthExact = true;
        scan->facts.rules = scan->broken;
        scan->slotCutShort = scan->facts.layout.slotSize != 0;
        return false;
    }
    boot_header_decode(scan->headerBytes, &scan->header);
    return true;
}

void inspect_scan_payload(std::FILE* file, std::uint8_t* chunk, std::int64_t measured, inspect_scan_result* scan,
                          inspect_extraction* copy, inspect_program_check* program, const inspect_scan_memory* memory)
{
    const std::uint64_t payload_size = scan->header.payloadSize;
    const std::uint64_t slot_size = scan->facts.layout.slotSize;
    // The checker gets what a bootloader's gets: the slot's bytes, no more.
    const std::uint64_t in_slot = slot_size - boot_header_size;
    const std::uint64_t payload_wanted = slot_size != 0 && in_slot < payload_size ? in_slot : payload_size;
    const std::uint64_t payload_read =
        inspect_scan_pass_payload(file, scan->sequential, chunk, payload_wanted, &scan->check, copy, &scan->erased,
                                  &scan->readError, program, memory);
    if (scan->readError != 0) {
        return;
    }
    scan->broken = boot_check_finish(&scan->check, nullptr);
    scan->facts.rules = scan->broken;
    const bool crc_wrong = (scan->broken & BOOT_CHECK_CRC) != 0;
    // A payload that took one read is still whole in the chunk, so the
    // hints that need a pass of their own get it here, from any stream,
    // before the slot's bytes take the chunk.
    const bool pass_in_chunk = crc_wrong && payload_size <= inspect_scan_chunk_size;
    inspect_hint_pass_result pass_result{};
    if (pass_in_chunk) {
        inspect_hint_pass pass;
        inspect_hint_pass_init(&pass);
        inspect_hint_pass_update(&pass, chunk, static_cast<std::size_t>(payload_size));
        inspect_hint_pass_finish(&pass, &pass_result);
    }

    std::uint64_t length = boot_header_size + payload_read;
    bool exact = true;
    // Whether every byte of the region (the slot, or the file from the
    // offset) went through `erased`. A stream is not read on past the length
    // verdict for it, as it could be endless (/dev/zero).
    bool region_read = slot_size != 0 ? length == slot_size : payload_read < payload_wanted;
    bool has_slot_crc = false;
    std::uint32_t slot_crc = 0;
    if (payload_read == payload_size) {
        scan->facts.crcComputed = true;
        scan->facts.computedCrc = scan->check.crc;
        if (slot_size != 0) {
            // Only a wrong CRC carries its register over the slot's bytes:
            // that is one of the hints, and costs a valid image nothing.
            const std::uint64_t rest = slot_size - length;
            const unsigned fill = (0u - scan->header.payloadSize) & 3u;
            slot_crc = inspect_hint_mpeg2_unfeed_zeros(scan->check.crc, fill);
            const std::uint64_t rest_read =
                inspect_scan_slot_rest(file, chunk, rest, scan, crc_wrong ? &slot_crc : nullptr);
            if (scan->readError != 0) {
                return;
            }
            scan->facts.slotFillBytes = rest_read;
            scan->slotCutShort = rest_read < rest;
            region_read = !scan->slotCutShort;
            static const std::uint8_t s_zeros[3] = {0, 0, 0};
            slot_crc =
                boot_check_crc32_update(slot_crc, s_zeros, (0u - static_cast<unsigned>(payload_size + rest)) & 3u);
            has_slot_crc = true;
        } else if (measured >= 0) {
            if (static_cast<std::uint64_t>(measured) > length) {
                inspect_scan_file_rest(file, chunk, static_cast<std::uint64_t>(measured) - length, scan);
                if (scan->readError != 0) {
                    return;
                }
            }
            length = static_cast<std::uint64_t>(measured);
            region_read = scan->erased.bytes == length;
        } else {
            // A stream with more after the payload: one byte proves the
            // length wrong, and reading on could take forever (/dev/zero).
            // That byte is taken from the stream, no more.
            std::uint8_t after = 0;
            const std::size_t got = file_stream_read(file, scan->sequential, &after, 1, &scan->readError);
            if (scan->readError != 0) {
                return;
            }
            length += got;
            exact = got == 0;
            region_read = exact;
        }
    } else if (slot_size != 0) {
        scan->slotCutShort = payload_read < payload_wanted;
    }
    scan->facts.imageLength = length;
    scan->facts.imageLengthExact = exact;
    scan->facts.erased = region_read && inspect_erased_all(&scan->erased);
    scan->facts.erasedValue = scan->erased.value;
    scan->facts.restErased = scan->facts.restErased && !scan->facts.erased;
    if (crc_wrong) {
        inspect_scan_free_hints(scan, has_slot_crc, slot_crc, pass_in_chunk ? &pass_result : nullptr);
    }
}

void inspect_scan_hints(const inspect_scan_source* source, std::uint8_t* chunk, inspect_scan_result* scan)
{
    if ((scan->broken & BOOT_CHECK_CRC) == 0 || scan->hints.hasPass || !source->regular ||
        !file_stream_seek(source->stream, source->start + static_cast<std::int64_t>(boot_header_size), SEEK_SET)) {
        return;
    }
    inspect_hint_pass pass;
    inspect_hint_pass_init(&pass);
    std::uint32_t again = 0xFFFFFFFFu;
    const std::uint64_t payload_size = scan->header.payloadSize;
    int read_error = 0;
    const std::uint64_t done =
        inspect_scan_read_chunks(source->stream, false, chunk, payload_size, &read_error,
                                 [&](const std::uint8_t* bytes, std::size_t size, std::uint64_t) {
                                     inspect_hint_pass_update(&pass, bytes, size);
                                     again = boot_check_crc32_update(again, bytes, size);
                                 });
    static const std::uint8_t s_zeros[3] = {0, 0, 0};
    again = boot_check_crc32_update(again, s_zeros, (0u - scan->header.payloadSize) & 3u);
    // What was read again must be what was checked, or the hint would be
    // about other bytes.
    if (read_error != 0 || done != payload_size || again != scan->check.crc) {
        return;
    }
    scan->hints.hasPass = true;
    inspect_hint_pass_finish(&pass, &scan->hints.pass);
    scan->facts.hint = inspect_hint_match(&scan->hints);
}

void inspect_scan_copy_checked(std::FILE* file, std::uint8_t* chunk, const inspect_scan_result* first,
                               inspect_extraction* copy, inspect_scan_copy* result)
{
    *result = {false, 0};
    std::uint8_t header[boot_header_size];
    const std::size_t header_read = std::fread(header, 1, boot_header_size, file);
    if (std::ferror(file)) {
        result->readError = file_stream_error();
        return;
    }
    if (header_read < boot_header_size || std::memcmp(header, first->headerBytes, boot_header_size) != 0) {
        result->changed = true;
        return;
    }
    // A checker of its own over the bytes read again, rather than a CRC
    // accumulation beside it: the state to compare is then the first pass's
    // own, built by the same code on the same CRC path, and the equal headers
    // make it take the payload the same way.
    boot_check_context check;
    boot_check_init(&check);
    boot_check_update(&check, header, boot_header_size);
    inspect_scan_pass_payload(file, false, chunk, first->check.payloadFed, &check, copy, nullptr, &result->readError);
    if (result->readError != 0) {
        return;
    }
    const std::uint32_t broken = boot_check_finish(&check, nullptr);
    result->changed =
        broken != first->broken || check.payloadFed != first->check.payloadFed || check.crc != first->check.crc;
}
