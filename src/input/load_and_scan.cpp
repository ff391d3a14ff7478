#include "load_and_scan.h"

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "../common/threads.h"

namespace korvel {

namespace {

// The pages of a block are this far apart at most: writing one byte in each brings them all in.
// (Larger pages only make some of the writes land on a page already in.)
constexpr size_t PAGE_STEP = 4096;

// How far ahead of the reader a helper goes on when the reader has caught up with it: far enough
// that the reader, taking a piece in the time a helper touches one, does not catch up again at
// once, near enough that the pages touched are still the next ones the reader needs.
constexpr size_t LEAD_PIECES = 8;

// The largest piece: a piece's count of bytes is held in 32 bits.
constexpr size_t MOST_PIECE_BYTES = size_t{1} << 30;

// A helper for every 32 MiB of data: a thread costs tens of microseconds to start and to join,
// and the pages of a smaller buffer come in within the time of a few pieces' reads.
constexpr uint32_t HELPER_BYTES = uint32_t{32} << 20;

// At most 8 helpers: the pages come in as fast as the system can clear them, and past a handful
// of threads they wait on one another in the system's page tables rather than on the clearing.
constexpr int MAX_HELPERS = 8;
static_assert(MAX_HELPERS <= GROUP_THREADS, "a group holds every helper");

// A reader at offsets for every 4 MiB: about two pieces each, and a small recording's read, a few
// milliseconds, still spreads over a few threads.
constexpr uint32_t READER_BYTES = uint32_t{4} << 20;

// The pages of the buffer filled later, brought in by every thread that has nothing else left
// to do, a piece at a time.
struct LaterPages {
    unsigned char* bytes = nullptr;
    size_t size = 0;
    std::atomic<size_t> next{0};  // the next byte to touch
};

void touch_pages(unsigned char* p, size_t n) {
    for (size_t at = 0; at < n; at += PAGE_STEP) p[at] = 0;
}

// Touches the next pieces of `later` no one has taken, until none is left or `stop` is set.
void touch_later(LaterPages* later, size_t piece_bytes, const std::atomic<bool>* stop) {
    while (!(stop && stop->load(std::memory_order_relaxed))) {
        const size_t at = later->next.fetch_add(piece_bytes, std::memory_order_relaxed);
        if (at >= later->size) return;
        const size_t left = later->size - at;
        touch_pages(later->bytes + at, left < piece_bytes ? left : piece_bytes);
    }
}

// A piece's state while helpers run: untouched; being touched by a helper; or done with (touched
// by a helper, or claimed by the reader, which then never waits for it).
enum PieceState : uint8_t { PIECE_UNTOUCHED, PIECE_TOUCHING, PIECE_DONE };

// What the reader and its helpers share.
struct SharedLoad {
    unsigned char* data = nullptr;
    size_t data_size = 0;
    size_t piece_bytes = 0;
    size_t pieces = 0;
    std::atomic<uint8_t>* states = nullptr;  // a PieceState per piece
    std::atomic<size_t> next_piece{0};
    std::atomic<size_t> reading{0};  // the piece the reader is at
    LaterPages later;
    std::atomic<bool> stop{false};
    // Where the reader waits for a piece a helper is touching, and the measuring helper for the
    // reader.
    Waiting waiting;

    // The measuring helper, when there is one: it measures the bytes [0, read_upto) that the
    // reader has read, piece after piece, into its own min and max, and ends once the reading
    // is done and everything read is measured. Once it has caught up it sleeps until the reader
    // has read more: a slow input (a pipe) costs it no processor time.
    size_t measured = 0;  // the bytes of the frames that are measured
    bool wide = false;
    std::atomic<size_t> read_upto{0};
    std::atomic<bool> reading_done{false};
    int min_level = 32767;
    int max_level = -32768;
};

// A helper: the data buffer's pieces ahead of the reader, then the buffer filled later.
void touch_ahead(void* arg) {
    SharedLoad* w = static_cast<SharedLoad*>(arg);
    for (;;) {
        if (w->stop.load(std::memory_order_relaxed)) return;
        size_t piece = w->next_piece.fetch_add(1, std::memory_order_relaxed);
        if (piece >= w->pieces) break;
        // Never just ahead of the reader, which would then wait for each piece in turn: a
        // helper that the reader has caught up with moves on, well ahead of it.
        const size_t reading = w->reading.load(std::memory_order_relaxed);
        if (piece <= reading + 1) {
            size_t ahead = reading + LEAD_PIECES;
            size_t next = piece + 1;
            while (next < ahead && !w->next_piece.compare_exchange_weak(next, ahead, std::memory_order_relaxed)) {
            }
            continue;
        }
        uint8_t untouched = PIECE_UNTOUCHED;
        if (!w->states[piece].compare_exchange_strong(untouched, PIECE_TOUCHING, std::memory_order_acquire)) {
            continue;  // the reader has it already
        }
        const size_t at = piece * w->piece_bytes;
        touch_pages(w->data + at, w->data_size - at < w->piece_bytes ? w->data_size - at : w->piece_bytes);
        w->states[piece].store(PIECE_DONE, std::memory_order_release);
        w->waiting.wake();
    }
    touch_later(&w->later, w->piece_bytes, &w->stop);
}

// The measuring helper.
void measure_behind(void* arg) {
    SharedLoad* w = static_cast<SharedLoad*>(arg);
    size_t done = 0;
    for (;;) {
        // It waits for the input, which its turns would not bring sooner: a few spins, then sleep.
        w->waiting.wait_until(
            [&] {
                return w->read_upto.load(std::memory_order_acquire) > done ||
                       w->reading_done.load(std::memory_order_acquire);
            },
            SPIN_TURNS);
        const size_t upto = w->read_upto.load(std::memory_order_acquire);
        if (upto <= done) return;  // the reading is done and all of it measured
        fold_level_range(w->data, done < w->measured ? done : w->measured, upto < w->measured ? upto : w->measured,
                         w->wide, &w->min_level, &w->max_level);
        done = upto;
    }
}

// Tells the measuring helper what has been read, or that the reading is done.
void tell_measurer(SharedLoad* w, size_t read_upto, bool done) {
    w->read_upto.store(read_upto, std::memory_order_release);
    if (done) w->reading_done.store(true, std::memory_order_release);
    w->waiting.wake();
}

// Claims piece `piece` for the reader: waits while a helper is touching it.
void claim_piece(SharedLoad* w, size_t piece) {
    uint8_t state = PIECE_UNTOUCHED;
    if (w->states[piece].compare_exchange_strong(state, PIECE_DONE, std::memory_order_acquire)) return;
    if (state == PIECE_TOUCHING)
        w->waiting.wait_until([&] { return w->states[piece].load(std::memory_order_acquire) != PIECE_TOUCHING; });
}

// The silence after the end of a read that came back short at byte `end`, and the levels of the
// measured samples from `from` on: the sample cut by the end, completed by the silence, and the
// silence itself, level 0, when any of it is measured.
void end_short(unsigned char* data, size_t from, size_t end, size_t data_size, size_t measured, bool wide,
               int* min_level, int* max_level) {
    memset(data + end, wide ? 0x00 : 0x80, data_size - end);
    const size_t whole = end - end % 4 + (end % 4 ? 4 : 0);  // the last sample read completed
    const size_t through = whole < measured ? whole : measured;
    if (from < through) fold_level_range(data, from, through, wide, min_level, max_level);
    if (measured > through) {
        if (*min_level > 0) *min_level = 0;
        if (*max_level < 0) *max_level = 0;
    }
}

// ---- the read at offsets: every thread reads pieces of its own and measures each as it lands ----

// What became of a piece: the bytes its read delivered and, when it came whole, the smallest and
// the largest of its measured samples.
struct PieceScan {
    uint32_t got;
    int16_t min_level;
    int16_t max_level;
};

struct SharedRead {
    const ByteSource* input = nullptr;
    unsigned char* data = nullptr;
    size_t data_size = 0;
    size_t piece_bytes = 0;
    size_t pieces = 0;
    size_t measured = 0;
    bool wide = false;
    PieceScan* scans = nullptr;  // one per piece
    std::atomic<size_t> next_piece{0};
    // The first piece that came back short: the reading of one read ends there, so no piece after
    // it counts, and none needs to be read any more.
    std::atomic<size_t> first_short{SIZE_MAX};
    LaterPages later;
};

void note_short(SharedRead* w, size_t piece) {
    size_t first = w->first_short.load(std::memory_order_relaxed);
    while (piece < first && !w->first_short.compare_exchange_weak(first, piece, std::memory_order_relaxed)) {
    }
}

// A reading thread: the next piece not yet taken, read at its offset and measured while its bytes
// are still in this processor's cache; when none is left, the pages of the buffer filled later.
void read_pieces(void* arg) {
    SharedRead* w = static_cast<SharedRead*>(arg);
    for (;;) {
        const size_t piece = w->next_piece.fetch_add(1, std::memory_order_relaxed);
        if (piece >= w->pieces) break;
        PieceScan* scan = &w->scans[piece];
        scan->got = 0;
        scan->min_level = 32767;
        scan->max_level = -32768;
        if (piece > w->first_short.load(std::memory_order_relaxed)) continue;
        const size_t at = piece * w->piece_bytes;
        const size_t want = w->data_size - at < w->piece_bytes ? w->data_size - at : w->piece_bytes;
        const size_t got = w->input->read_at(w->input->user_data, w->data + at, want, at);
        scan->got = static_cast<uint32_t>(got < want ? got : want);
        if (got < want) {
            note_short(w, piece);
            continue;  // measured once the silence after it is in
        }
        int low = 32767;
        int high = -32768;
        const size_t end = at + want;
        if (at < w->measured)
            fold_level_range(w->data, at, end < w->measured ? end : w->measured, w->wide, &low, &high);
        scan->min_level = static_cast<int16_t>(low);
        scan->max_level = static_cast<int16_t>(high);
    }
    touch_later(&w->later, w->piece_bytes, nullptr);
}

// The read at offsets with `threads` reading threads in all, the calling one among them; false
// when the block of the pieces' scans cannot be had (nothing is read then).
bool read_at_offsets(const ByteSource& input, unsigned char* data, uint32_t data_size, size_t measured,
                     const FrameLayout& layout, size_t piece_bytes, const LoadHelpers& helpers, int threads,
                     size_t* delivered, LevelScan* result) {
    SharedRead shared;
    shared.input = &input;
    shared.data = data;
    shared.data_size = data_size;
    shared.piece_bytes = piece_bytes;
    shared.pieces = (static_cast<size_t>(data_size) + piece_bytes - 1) / piece_bytes;
    shared.measured = measured;
    shared.wide = layout.wide;
    shared.later.bytes = helpers.filled_later;
    shared.later.size = helpers.filled_later ? helpers.filled_later_size : 0;
    shared.scans = static_cast<PieceScan*>(obtain_block(helpers.memory, shared.pieces * sizeof(PieceScan)));
    if (!shared.scans) return false;
    {
        ThreadGroup readers;
        start_threads(&readers, threads - 1, read_pieces, &shared);
        read_pieces(&shared);
        join_threads(&readers);
    }
    // The pieces before the first short one, as one read would have delivered them; then the end
    // of that read.
    const size_t cut = shared.first_short.load(std::memory_order_relaxed);
    const size_t whole_pieces = cut < shared.pieces ? cut : shared.pieces;
    int min_level = 32767;
    int max_level = -32768;
    for (size_t i = 0; i < whole_pieces; ++i) {
        if (shared.scans[i].min_level < min_level) min_level = shared.scans[i].min_level;
        if (shared.scans[i].max_level > max_level) max_level = shared.scans[i].max_level;
    }
    size_t got = data_size;
    if (cut < shared.pieces) {
        got = cut * piece_bytes + shared.scans[cut].got;
        end_short(data, cut * piece_bytes, got, data_size, measured, layout.wide, &min_level, &max_level);
    }
    release_block(helpers.memory, shared.scans);
    // The source's position moves past what was read, as a read moves it.
    if (got > 0 && input.skip) input.skip(input.user_data, static_cast<uint32_t>(got));
    if (delivered) *delivered = got;
    *result = level_scan_of(min_level, max_level);
    return true;
}

}  // namespace

int load_helpers_for(uint32_t data_size, unsigned processors) {
    if (processors == 0) processors = std::thread::hardware_concurrency();
    int helpers = threads_for(data_size, HELPER_BYTES, MAX_HELPERS, processors);
    // Two helpers and more bring the measuring thread along, which is one of the processors - 1
    // too.
    if (processors >= 1 && helpers >= 2 && helpers + 1 > static_cast<int>(processors) - 1) --helpers;
    return helpers;
}

int load_readers_for(uint32_t data_size, unsigned processors) {
    if (processors == 0) processors = std::thread::hardware_concurrency();
    if (processors == 1) return 1;
    // One reader more than the processors: a reader waits in the system at times (for the pages it
    // brings in, on the locks of the process's page tables), and on 2 and 4 processors the read
    // takes a tenth less than with as many readers as processors (bench/load_probe.cpp).
    return 1 + threads_for(data_size, READER_BYTES, GROUP_THREADS, processors == 0 ? 0 : processors + 1);
}

LevelScan load_and_scan(const ByteSource& input, unsigned char* data, uint32_t data_size, uint32_t frame_count,
                        const FrameLayout& layout, size_t* delivered, size_t piece_bytes, const LoadHelpers& helpers) {
    // The samples measured: those of the frame_count frames, from the first byte on. A piece
    // starts on a multiple of 4 bytes, so no sample lies across two pieces.
    const size_t measured = static_cast<size_t>(frame_count) * frame_bytes(layout);
    if (piece_bytes < 4) piece_bytes = 4;
    piece_bytes -= piece_bytes % 4;
    if (piece_bytes > MOST_PIECE_BYTES) piece_bytes = MOST_PIECE_BYTES;

    // An input that can be read at offsets is read by the helpers and the reader together, each
    // piece by one of them; without the block of the pieces' scans the reader reads alone.
    LoadHelpers alone = helpers;
    if (input.read_at && helpers.readers >= 2 && data_size > 0) {
        const int threads = helpers.readers < 1 + GROUP_THREADS ? helpers.readers : 1 + GROUP_THREADS;
        LevelScan scan;
        if (read_at_offsets(input, data, data_size, measured, layout, piece_bytes, helpers, threads, delivered, &scan))
            return scan;
        alone.threads = 0;
    }

    // The helpers, when asked for and when their pieces' states can be had; the reading goes
    // on without them otherwise.
    SharedLoad shared;
    shared.data = data;
    shared.data_size = data_size;
    shared.piece_bytes = piece_bytes;
    shared.pieces = (static_cast<size_t>(data_size) + piece_bytes - 1) / piece_bytes;
    shared.later.bytes = helpers.filled_later;
    shared.later.size = helpers.filled_later ? helpers.filled_later_size : 0;
    shared.measured = measured;
    shared.wide = layout.wide;
    ThreadGroup touching;
    ThreadGroup measuring;
    if (alone.threads > 0 && shared.pieces > 0) {
        shared.states = static_cast<std::atomic<uint8_t>*>(
            obtain_block(helpers.memory, shared.pieces * sizeof(std::atomic<uint8_t>)));
    }
    if (shared.states) {
        for (size_t i = 0; i < shared.pieces; ++i) new (&shared.states[i]) std::atomic<uint8_t>(PIECE_UNTOUCHED);
        const int asked = alone.threads < MAX_HELPERS ? alone.threads : MAX_HELPERS;
        // With two helpers and more, one more thread measures the pieces behind the reader.
        if (start_threads(&touching, asked, touch_ahead, &shared) >= 2)
            start_threads(&measuring, 1, measure_behind, &shared);
    }
    const bool measurer = measuring.started > 0;
    const auto end_touching = [&] {
        shared.stop.store(true, std::memory_order_relaxed);
        join_threads(&touching);
    };

    int min_level = 32767;
    int max_level = -32768;
    // The reader's own measuring: every piece, or with a measuring helper only what comes after
    // the pieces read whole.
    const auto measure = [&](size_t from, size_t to) {
        fold_level_range(data, from < measured ? from : measured, to < measured ? to : measured, layout.wide,
                         &min_level, &max_level);
    };
    size_t got = 0;
    size_t told = 0;  // what the measuring helper has been told is read
    while (got < data_size) {
        const size_t want = data_size - got < piece_bytes ? data_size - got : piece_bytes;
        if (touching.started > 0) {
            shared.reading.store(got / piece_bytes, std::memory_order_relaxed);
            claim_piece(&shared, got / piece_bytes);
        }
        const size_t piece = input.read(input.user_data, data + got, want);
        const size_t end = got + piece;
        if (piece < want) {
            // The reading ends here, as one read of the whole would end; the rest is silence,
            // a sample cut by the end included. No helper writes there any more.
            end_touching();
            end_short(data, got, end, data_size, measured, layout.wide, &min_level, &max_level);
            got = end;
            break;
        }
        if (measurer) {
            told = end;
            tell_measurer(&shared, told, false);
        } else {
            measure(got, end);
        }
        got = end;
    }
    end_touching();
    if (measurer) {
        // The helper measures what is left of the pieces read whole, then ends.
        tell_measurer(&shared, told, true);
        join_threads(&measuring);
        if (shared.min_level < min_level) min_level = shared.min_level;
        if (shared.max_level > max_level) max_level = shared.max_level;
    }
    release_block(helpers.memory, shared.states);  // std::atomic<uint8_t> needs no destruction
    if (delivered) *delivered = got;
    return level_scan_of(min_level, max_level);
}

}  // namespace korvel
