#include "levels.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "../common/simd.h"

namespace korvel {

FrameLayout frame_layout(const WaveFormat& format) {
    FrameLayout layout;
    layout.wide = format.bits_per_sample > 8;
    layout.two_samples = format.channels >= 2;
    return layout;
}

uint32_t count_frames(uint32_t data_size, uint16_t block_align, const FrameLayout& layout) {
    const uint32_t taken = frame_bytes(layout);
    const uint32_t step = block_align < taken ? taken : block_align;
    return data_size / step;
}

size_t load_data(const ByteSource& input, unsigned char* data, uint32_t data_size, const FrameLayout& layout) {
    const size_t got = data_size > 0 ? input.read(input.user_data, data, data_size) : 0;
    if (got < data_size) memset(data + got, layout.wide ? 0x00 : 0x80, data_size - got);
    return got;
}

namespace {

// The smallest and largest of n signed 16-bit little-endian samples, folded into *low, *high.
void range_of_wide(const unsigned char* p, size_t n, int* low, int* high) {
    size_t i = 0;
    int min_level = *low;
    int max_level = *high;
#if KORVEL_USE_SSE2
    if (n >= 32) {
        __m128i min_a = _mm_set1_epi16(32767), min_b = min_a;
        __m128i max_a = _mm_set1_epi16(-32768), max_b = max_a;
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i + 16));
            min_a = _mm_min_epi16(min_a, a);
            max_a = _mm_max_epi16(max_a, a);
            min_b = _mm_min_epi16(min_b, b);
            max_b = _mm_max_epi16(max_b, b);
        }
        int16_t lows[8], highs[8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lows), _mm_min_epi16(min_a, min_b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(highs), _mm_max_epi16(max_a, max_b));
        for (int k = 0; k < 8; ++k) {
            if (lows[k] < min_level) min_level = lows[k];
            if (highs[k] > max_level) max_level = highs[k];
        }
    }
#endif
    for (; i < n; ++i) {
        const int s = read_sample(p + 2 * i, true);
        if (s < min_level) min_level = s;
        if (s > max_level) max_level = s;
    }
    *low = min_level;
    *high = max_level;
}

// The same for n unsigned 8-bit samples, measured as bytes and shifted to levels at the end.
void range_of_narrow(const unsigned char* p, size_t n, int* low, int* high) {
    size_t i = 0;
    int min_byte = 255;
    int max_byte = 0;
#if KORVEL_USE_SSE2
    if (n >= 64) {
        __m128i min_a = _mm_set1_epi8(-1), min_b = min_a;
        __m128i max_a = _mm_setzero_si128(), max_b = max_a;
        for (; i + 32 <= n; i += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
            min_a = _mm_min_epu8(min_a, a);
            max_a = _mm_max_epu8(max_a, a);
            min_b = _mm_min_epu8(min_b, b);
            max_b = _mm_max_epu8(max_b, b);
        }
        unsigned char lows[16], highs[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lows), _mm_min_epu8(min_a, min_b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(highs), _mm_max_epu8(max_a, max_b));
        for (int k = 0; k < 16; ++k) {
            if (lows[k] < min_byte) min_byte = lows[k];
            if (highs[k] > max_byte) max_byte = highs[k];
        }
    }
#endif
    for (; i < n; ++i) {
        if (p[i] < min_byte) min_byte = p[i];
        if (p[i] > max_byte) max_byte = p[i];
    }
    if (n > 0) {
        if (min_byte - 128 < *low) *low = min_byte - 128;
        if (max_byte - 128 > *high) *high = max_byte - 128;
    }
}

// The smallest and largest of the samples in bytes [from, to) of the data, folded in.
void range_of_bytes(const unsigned char* data, size_t from, size_t to, bool wide, int* low, int* high) {
    if (to <= from) return;
    if (wide) range_of_wide(data + from, (to - from) / 2, low, high);
    else range_of_narrow(data + from, to - from, low, high);
}

LevelScan scan_of(int min_level, int max_level) {
    LevelScan scan;
    scan.range.min_level = static_cast<int16_t>(min_level);
    scan.range.max_level = static_cast<int16_t>(max_level);
    scan.trigger_level = static_cast<int16_t>(max_level / 10);  // C++ truncates toward zero
    return scan;
}

}  // namespace

LevelScan scan_levels(const unsigned char* data, uint32_t frame_count, const FrameLayout& layout) {
    const size_t samples = static_cast<size_t>(frame_count) * (layout.two_samples ? 2 : 1);
    int min_level = 32767;
    int max_level = -32768;
    range_of_bytes(data, 0, samples * (layout.wide ? 2 : 1), layout.wide, &min_level, &max_level);
    return scan_of(min_level, max_level);
}

namespace {

// The pages of a block are this far apart at most: writing one byte in each brings them all in.
constexpr size_t PAGE_STEP = 4096;

// How far ahead of the reader a helper goes on when the reader has caught up with it.
constexpr size_t LEAD_PIECES = 8;

// A piece's state while helpers run: untouched, being touched by a helper, or done with (touched,
// or taken by the reader, which then never waits for it).
enum PieceState : uint8_t { PIECE_UNTOUCHED, PIECE_TOUCHING, PIECE_TAKEN };

struct Warming {
    unsigned char* data = nullptr;
    size_t data_size = 0;
    size_t piece_bytes = 0;
    size_t pieces = 0;
    std::atomic<uint8_t>* states = nullptr;
    std::atomic<size_t> next_piece{0};
    std::atomic<size_t> reading{0};  // the piece the reader is at
    unsigned char* more = nullptr;
    size_t more_size = 0;
    std::atomic<size_t> next_more{0};
    std::atomic<bool> stop{false};

    // The measuring helper, when there is one: it measures the bytes [0, read_upto) that the
    // reader has read, piece after piece, into its own min and max, and ends once the reading
    // is done and everything read is measured. Once it has caught up it sleeps on `more_read`
    // until the reader has read more: a slow input (a pipe) costs it no processor time.
    size_t measured = 0;  // the bytes of the frames that are measured
    bool wide = false;
    std::mutex read_lock;  // guards read_upto and reading_done
    std::condition_variable more_read;
    size_t read_upto = 0;
    bool reading_done = false;
    int min_level = 32767;
    int max_level = -32768;
};

void touch_pages(unsigned char* p, size_t n) {
    for (size_t at = 0; at < n; at += PAGE_STEP) p[at] = 0;
}

void warm_pages(Warming* w) {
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
        w->states[piece].store(PIECE_TAKEN, std::memory_order_release);
    }
    for (;;) {
        if (w->stop.load(std::memory_order_relaxed)) return;
        const size_t at = w->next_more.fetch_add(w->piece_bytes, std::memory_order_relaxed);
        if (at >= w->more_size) return;
        touch_pages(w->more + at, w->more_size - at < w->piece_bytes ? w->more_size - at : w->piece_bytes);
    }
}

void measure_pieces(Warming* w) {
    size_t done = 0;
    for (;;) {
        size_t upto = 0;
        {
            std::unique_lock<std::mutex> lock(w->read_lock);
            w->more_read.wait(lock, [&] { return w->read_upto > done || w->reading_done; });
            if (w->read_upto <= done) return;  // the reading is done and all of it measured
            upto = w->read_upto;
        }
        range_of_bytes(w->data, done < w->measured ? done : w->measured, upto < w->measured ? upto : w->measured,
                       w->wide, &w->min_level, &w->max_level);
        done = upto;
    }
}

// Tells the measuring helper what has been read, or that the reading is done.
void tell_measurer(Warming* w, size_t read_upto, bool done) {
    {
        std::lock_guard<std::mutex> lock(w->read_lock);
        w->read_upto = read_upto;
        w->reading_done = done;
    }
    w->more_read.notify_one();
}

// Takes piece `piece` for the reader: waits while a helper is touching it.
void take_piece(Warming* w, size_t piece) {
    uint8_t state = PIECE_UNTOUCHED;
    if (w->states[piece].compare_exchange_strong(state, PIECE_TAKEN, std::memory_order_acquire)) return;
    while (state == PIECE_TOUCHING) {
        std::this_thread::yield();
        state = w->states[piece].load(std::memory_order_acquire);
    }
}

constexpr uint32_t HELPER_BYTES = uint32_t{32} << 20;  // a helper for every 32 MiB of data
constexpr int MAX_HELPERS = 8;

}  // namespace

int load_helpers_for(uint32_t data_size, unsigned processors) {
    if (processors == 0) processors = std::thread::hardware_concurrency();
    int helpers = static_cast<int>(data_size / HELPER_BYTES);
    if (helpers > MAX_HELPERS) helpers = MAX_HELPERS;
    if (processors >= 1) {
        // The threads besides the reader, the measuring one included, are one fewer than the
        // processors at most.
        const int others = static_cast<int>(processors) - 1;
        if (helpers > others) helpers = others;
        if (helpers >= 2 && helpers + 1 > others) --helpers;
    }
    return helpers;
}

LevelScan load_and_scan(const ByteSource& input, unsigned char* data, uint32_t data_size, uint32_t frame_count,
                        const FrameLayout& layout, size_t* delivered, size_t piece_bytes, const LoadHelpers& helpers) {
    // The samples measured: those of the frame_count frames, from the first byte on. A piece
    // starts on a multiple of 4 bytes, so no sample lies across two pieces.
    const size_t measured = static_cast<size_t>(frame_count) * frame_bytes(layout);
    if (piece_bytes < 4) piece_bytes = 4;
    piece_bytes -= piece_bytes % 4;

    // The helpers, when asked for and when their pieces' states can be had; the reading goes
    // on without them otherwise.
    Warming warming;
    warming.data = data;
    warming.data_size = data_size;
    warming.piece_bytes = piece_bytes;
    warming.pieces = (static_cast<size_t>(data_size) + piece_bytes - 1) / piece_bytes;
    warming.more = helpers.more;
    warming.more_size = helpers.more ? helpers.more_size : 0;
    std::thread threads[MAX_HELPERS];
    int started = 0;
    if (helpers.threads > 0 && warming.pieces > 0) {
        warming.states = static_cast<std::atomic<uint8_t>*>(malloc(warming.pieces * sizeof(std::atomic<uint8_t>)));
    }
    if (warming.states) {
        for (size_t i = 0; i < warming.pieces; ++i) new (&warming.states[i]) std::atomic<uint8_t>(PIECE_UNTOUCHED);
        for (; started < helpers.threads && started < MAX_HELPERS; ++started) {
            try {
                threads[started] = std::thread(warm_pages, &warming);
            } catch (const std::system_error&) {
                break;  // fewer helpers, or none: the reading does not need them
            }
        }
    }
    // With two helpers and more, one more thread measures the pieces behind the reader.
    warming.measured = measured;
    warming.wide = layout.wide;
    std::thread measurer;
    bool measuring = false;
    if (started >= 2) {
        try {
            measurer = std::thread(measure_pieces, &warming);
            measuring = true;
        } catch (const std::system_error&) {
            measuring = false;
        }
    }
    const auto end_helpers = [&] {
        warming.stop.store(true, std::memory_order_relaxed);
        for (int i = 0; i < started; ++i) threads[i].join();
        started = 0;
    };

    int min_level = 32767;
    int max_level = -32768;
    // The reader's own measuring: every piece, or with a measuring helper only what comes after
    // the pieces read whole.
    const auto measure = [&](size_t from, size_t to) {
        range_of_bytes(data, from < measured ? from : measured, to < measured ? to : measured, layout.wide, &min_level,
                       &max_level);
    };
    size_t got = 0;
    while (got < data_size) {
        const size_t want = data_size - got < piece_bytes ? data_size - got : piece_bytes;
        if (started > 0) {
            warming.reading.store(got / piece_bytes, std::memory_order_relaxed);
            take_piece(&warming, got / piece_bytes);
        }
        const size_t piece = input.read(input.user_data, data + got, want);
        const size_t end = got + piece;
        if (piece < want) {
            // The reading ends here, as one read of the whole would end; the rest is silence,
            // a sample cut by the end included. No helper writes there any more.
            end_helpers();
            memset(data + end, layout.wide ? 0x00 : 0x80, data_size - end);
            const size_t whole = end - end % 4 + (end % 4 ? 4 : 0);  // the piece's last sample completed
            const size_t through = whole < measured ? whole : measured;
            measure(got, through);
            if (measured > through) {  // every further sample is silence, level 0
                if (min_level > 0) min_level = 0;
                if (max_level < 0) max_level = 0;
            }
            got = end;
            break;
        }
        if (measuring) tell_measurer(&warming, end, false);
        else measure(got, end);
        got = end;
    }
    end_helpers();
    if (measuring) {
        // The helper measures what is left of the pieces read whole, then ends.
        std::lock_guard<std::mutex> lock(warming.read_lock);
        warming.reading_done = true;
    }
    if (measuring) {
        warming.more_read.notify_one();
        measurer.join();
        if (warming.min_level < min_level) min_level = warming.min_level;
        if (warming.max_level > max_level) max_level = warming.max_level;
    }
    free(warming.states);  // std::atomic<uint8_t> needs no destruction
    if (delivered) *delivered = got;
    return scan_of(min_level, max_level);
}

}  // namespace korvel
