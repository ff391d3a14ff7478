// Fuzzes the fast decoder against the per-frame rules, and the read in pieces against one read
// followed by one scan.
//
// The input is not taken as a recording: it steers a builder of recordings that look like tapes
// to the decoder. It draws a sample rate (and with it the timing windows), a frame layout (8 or
// 16 bits, one or two samples), then a sequence of pieces: leaders of either polarity with cycle
// lengths around the windows, sync bytes, data bytes with or without the pause of a first bit,
// whole programs whose data end at any bit of a byte (their leaders long enough, or not, for the
// sync search to measure the program's limit between first halves), their last cycle whole or cut short, then
// a gap, noise or the end of the recording; pauses around the gap limit, noise, silence, single
// cycles of several shapes, runs of the levels the rules compare against (the trigger level, one
// above it, 0, -1) and raw levels. The
// samples are laid out in the drawn layout with a second channel of a drawn kind, and a file of
// them is given as a stream that delivers them in fragments of a drawn size, possibly cut short.
//
// Then it requires
// - load_and_scan, with a drawn piece size, to leave the bytes, levels and count of bytes that
//   load_data followed by scan_levels leave, read in order or at offsets by a drawn number of
//   threads together;
// - decode_recording to give the result, CAS image and trace bytes of
//   decode_recording_reference, with the trigger level of the scan or a drawn one (0, -1, a
//   negative one, 32767, any), the trace's range of the scan or a drawn one, with or without a
//   trace, on the calling thread alone or with worker threads on blocks of one chunk and more;
//   and the places of the leaders the reference reports with room for all of them: the same
//   count, and the same records as far as the fast path's room goes (all, two, one, none, or no
//   report at all), nothing written past it;
// - now and then (an 8-bit mono recording without a trace, as the generator the input seeded
//   draws it), the fast path to give the same result, image and places, shifted, when the
//   recording is the end of one of nearly 2^32 frames, the most a WAV header can claim: it
//   stands at the end of a block of 4 GiB that is not backed, whose frames before it read as
//   level -128, with the same sharing of work.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdio.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/timing.h"
#include "input/levels.h"
#include "input/load_and_scan.h"
#include "decoder/cas_image.h"
#include "decoder/debug_trace.h"
#include "shell/file_source.h"
#include "decoder/places.h"
#include "test_support.h"

namespace {

using korvel::FrameLayout;

// Two chunks of the fast path, few enough for a thousand runs a second and more.
constexpr size_t MAX_FRAMES = size_t{1} << 13;

// The builder's own loops need no coverage feedback, which would cost more than the decoding.
#define QUIET __attribute__((no_sanitize("coverage")))

[[noreturn]] void fail(const char* what, const std::string& detail = std::string()) {
    fprintf(stderr, "fuzz_fast_path: %s\n%s\n", what, detail.c_str());
    abort();
}

void check(bool holds, const char* what, const std::string& detail = std::string()) {
    if (!holds) fail(what, detail);
}

// The tests' small generator for the many values of one piece, seeded from the input.
using korvel_test::guard_place;
using korvel_test::Random;
using korvel_test::same_place;

enum Shape { SQUARE, SINE, TRIANGLE, CLIPPED, SPIKE };

struct Builder {
    FuzzedDataProvider* in = nullptr;
    korvel::TimingWindows windows;
    uint32_t rate = 44100;
    int amplitude = 100;  // of the samples
    int limit = 127;      // the largest sample of the layout
    int offset = 0;       // added to every level of a cycle
    bool inverted = false;
    Shape shape = SQUARE;
    int levels[MAX_FRAMES];
    size_t count = 0;    // levels made so far
    bool ended = false;  // the recording ends here

    bool full() const { return count >= MAX_FRAMES || ended; }

    QUIET void put(int level) {
        if (!full()) levels[count++] = level;
    }

    // A cycle length in frames: one of the windows or their neighbours, a bit as the machine
    // writes it at this rate, or any length.
    QUIET int length(Random* r) {
        const int w[] = {windows.cycle_min, windows.cycle_tolerance, windows.bit_split, windows.cycle_max};
        switch (r->between(0, 5)) {
        case 0: return w[r->between(0, 3)] + r->between(-2, 2);
        case 1: return static_cast<int>(std::lround(759.0 * rate / 2027520.0)) + r->between(-1, 1);
        case 2: return static_cast<int>(std::lround(1536.0 * rate / 2027520.0)) + r->between(-1, 1);
        case 3: return 253 + r->between(0, 3);
        case 4: return windows.bit_split + r->between(-1, 1);
        default: return r->between(1, 300);
        }
    }

    // One cycle of `frames` frames: the upper half (the longer one, with `extra` more frames)
    // first, then the lower half; upside down when inverted. With `keep` 0 or more, only the
    // cycle's first `keep` frames.
    QUIET void cycle(int frames, int extra = 0, int keep = -1) {
        if (frames < 1) frames = 1;
        const int high = (frames + 1) / 2 + extra;
        const int low = frames - (frames + 1) / 2;
        const double pi = 3.14159265358979323846;
        int kept = 0;
        for (int half = 0; half < 2; ++half) {
            const int n = half == 0 ? high : low;
            for (int i = 0; i < n && !full() && kept != keep; ++i, ++kept) {
                double v = 1.0;
                switch (shape) {
                case SQUARE: break;
                case SINE: v = std::sin(pi * (i + 0.5) / n); break;
                case TRIANGLE: v = 1.0 - std::fabs(2.0 * (i + 0.5) / n - 1.0); break;
                case CLIPPED: v = std::fmin(1.0, 3.0 * std::sin(pi * (i + 0.5) / n)); break;
                case SPIKE: v = i == n / 2 ? 1.0 : 0.0; break;
                }
                int level = static_cast<int>(std::lround(v * amplitude));
                if (half == 1) level = -level;
                if (inverted) level = -level;
                put(level + offset);
            }
        }
    }

    // A short cycle for a 1 bit, a long one for a 0 bit, with a little jitter; `keep` as for
    // cycle().
    QUIET void bit(bool one, Random* r, int jitter, int extra = 0, int keep = -1) {
        const double frames = (one ? 759.0 : 1536.0) * rate / 2027520.0;
        cycle(static_cast<int>(std::lround(frames)) + (jitter ? r->between(-jitter, jitter) : 0), extra, keep);
    }

    QUIET void byte(uint8_t value, Random* r, int jitter, int first_extra = 0) {
        for (int b = 7; b >= 0; --b) bit((value >> b) & 1, r, jitter, b == 7 ? first_extra : 0);
    }

    QUIET void hold(size_t frames, int level) {
        for (size_t i = 0; i < frames && !full(); ++i) put(level);
    }
};

// One piece of the recording, chosen by the input.
void build_piece(Builder* b) {
    FuzzedDataProvider& in = *b->in;
    Random r(in.ConsumeIntegral<uint32_t>());
    switch (in.ConsumeIntegralInRange<int>(0, 11)) {
    case 0: {  // a leader: 0 and 1 bits in turn, or cycle lengths near the windows
        const int pairs = in.ConsumeIntegralInRange<int>(1, 140);
        const bool exact = in.ConsumeBool();
        const int jitter = in.ConsumeIntegralInRange<int>(0, 3);
        const int long_cycle = exact ? 0 : b->length(&r);
        const int short_cycle = exact ? 0 : b->length(&r);
        for (int i = 0; i < pairs && !b->full(); ++i) {
            if (exact) {
                b->bit(false, &r, jitter);
                b->bit(true, &r, jitter);
            } else {
                b->cycle(long_cycle + (jitter ? r.between(-jitter, jitter) : 0));
                b->cycle(short_cycle + (jitter ? r.between(-jitter, jitter) : 0));
            }
        }
        break;
    }
    case 1: b->byte(korvel::FAST_SYNC, &r, in.ConsumeIntegralInRange<int>(0, 2)); break;
    case 2: {  // data bytes, the first with the pause of a program's first bit or not
        const int n = in.ConsumeIntegralInRange<int>(1, 48);
        const int jitter = in.ConsumeIntegralInRange<int>(0, 2);
        const int pause = in.ConsumeBool() ? static_cast<int>(b->rate / 1000) : 0;
        for (int i = 0; i < n && !b->full(); ++i) {
            b->byte(static_cast<uint8_t>(r.next()), &r, jitter, i == 0 ? pause : 0);
        }
        break;
    }
    case 3: {  // a pause around the gap limit, or any length, at a level that crosses nothing
        static const int lengths[] = {252, 253, 254, 255, 256, 509, 510, 511};
        const size_t n = in.ConsumeBool() ? lengths[in.ConsumeIntegralInRange<int>(0, 7)]
                                          : in.ConsumeIntegralInRange<size_t>(0, 3000);
        b->hold(n, in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegralInRange<int>(-2, 2) : 0);
        break;
    }
    case 4: {  // noise
        const size_t n = in.ConsumeIntegralInRange<size_t>(1, 2000);
        const int span = in.ConsumeIntegralInRange<int>(0, b->limit);
        for (size_t i = 0; i < n && !b->full(); ++i) b->put(r.between(-span, span));
        break;
    }
    case 5: b->hold(in.ConsumeIntegralInRange<size_t>(1, 5000), 0); break;  // silence
    case 6: {                                                               // single cycles of lengths near the windows
        const int n = in.ConsumeIntegralInRange<int>(1, 40);
        for (int i = 0; i < n && !b->full(); ++i) b->cycle(b->length(&r), in.ConsumeIntegralInRange<int>(0, 3));
        break;
    }
    case 7: {                             // the levels the rules compare against, in runs
        const int t = b->amplitude / 10;  // the trigger level when the amplitude is the largest level
        const int values[] = {t, t + 1, t - 1, 0, -1, 1, b->amplitude, -b->amplitude, b->limit, -b->limit - 1};
        const int runs = in.ConsumeIntegralInRange<int>(1, 64);
        for (int i = 0; i < runs && !b->full(); ++i) {
            b->hold(static_cast<size_t>(r.between(1, 40)), values[r.between(0, 9)]);
        }
        break;
    }
    case 8: {  // raw levels from the input
        const size_t n = in.ConsumeIntegralInRange<size_t>(1, 64);
        for (size_t i = 0; i < n && !b->full(); ++i) {
            b->put(b->limit == 127 ? in.ConsumeIntegral<int8_t>() : in.ConsumeIntegral<int16_t>());
        }
        break;
    }
    case 9: {  // another amplitude, offset or shape
        b->amplitude = in.ConsumeIntegralInRange<int>(0, b->limit);
        const int offset = in.ConsumeIntegralInRange<int>(-b->limit / 4, b->limit / 4);
        b->offset = in.ConsumeBool() ? offset : 0;
        b->shape = static_cast<Shape>(in.ConsumeIntegralInRange<int>(0, 4));
        break;
    }
    case 10: b->inverted = !b->inverted; break;
    default: {  // a whole program: leader, sync byte, data bits to any place in a byte, and its end
        const int jitter = in.ConsumeIntegralInRange<int>(0, 1);
        // Past the leader search's 192 cycles, enough of both kinds (or not) for the sync search
        // to measure the program's limit between the first halves.
        const int pairs = in.ConsumeIntegralInRange<int>(100, 130);
        for (int i = 0; i < pairs && !b->full(); ++i) {
            b->bit(false, &r, jitter);
            b->bit(true, &r, jitter);
        }
        b->byte(korvel::FAST_SYNC, &r, jitter);
        const int bits = in.ConsumeIntegralInRange<int>(0, 170);
        // The last bit's cycle: whole, or cut after its first half (no opposite transition after
        // the last edge), or after a drawn number of frames.
        const int last = in.ConsumeIntegralInRange<int>(0, 2);
        const int keep = last == 0 ? -1 : last == 1 ? -2 : in.ConsumeIntegralInRange<int>(0, 40);
        for (int i = 0; i < bits && !b->full(); ++i) {
            const bool one = r.next() & 1;
            const int extra = i == 0 ? static_cast<int>(b->rate / 1000) : 0;
            if (i + 1 < bits || keep == -1) {
                b->bit(one, &r, jitter, extra);
            } else {
                const int frames = static_cast<int>(std::lround((one ? 759.0 : 1536.0) * b->rate / 2027520.0));
                b->cycle(frames, extra, keep == -2 ? (frames + 1) / 2 + extra : keep);
            }
        }
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: b->hold(300, 0); break;  // the gap
        case 1: {                        // noise after it, too weak to cross the trigger level, or any
            const int span = in.ConsumeBool() ? b->amplitude / 10 : b->amplitude;
            for (int i = 0; i < 300 && !b->full(); ++i) b->put(r.between(-span, span) + b->offset);
            break;
        }
        case 2: break;                    // whatever comes next
        default: b->ended = true; break;  // the end of the recording
        }
        break;
    }
    }
}

// The second sample of a frame, from the first, the frame's place and the drawn kind.
QUIET int second_sample(int kind, const int* a, size_t i, Random* r, int limit) {
    switch (kind) {
    case 0: return a[i];
    case 1: return -a[i];
    case 2: return 0;
    case 3: return a[i] / 2;
    case 4: return i >= 3 ? a[i - 3] : 0;
    case 5: return r->between(-limit - 1, limit);
    default: return (r->next() & 1) ? a[i] : -a[i] - 1;
    }
}

// Puts a sample, limited to the layout's range, at *at.
QUIET void put_sample(int v, bool wide, int limit, uint8_t* file, size_t* at) {
    v = v < -limit - 1 ? -limit - 1 : v > limit ? limit : v;
    if (wide) {
        file[(*at)++] = static_cast<uint8_t>(v & 0xFF);
        file[(*at)++] = static_cast<uint8_t>((v >> 8) & 0xFF);
    } else {
        file[(*at)++] = static_cast<uint8_t>(v + 128);
    }
}

// The samples of the first n levels in the layout, with a second sample of the drawn kind.
QUIET void lay_out(const int* levels, size_t n, const FrameLayout& layout, int second_kind, int limit, Random* r,
                   uint8_t* file) {
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        put_sample(levels[i], layout.wide, limit, file, &at);
        if (layout.two_samples)
            put_sample(second_sample(second_kind, levels, i, r, limit), layout.wide, limit, file, &at);
    }
}

// A stream over a byte string that hands out at most `fragment` bytes a call, as a pipe does; the
// file source over it reads it as run control reads the input file.
struct Stream {
    const std::vector<uint8_t>* bytes;
    size_t at;
    size_t fragment;
};

QUIET ssize_t stream_read(void* cookie, char* to, size_t n) {
    Stream* s = static_cast<Stream*>(cookie);
    size_t left = s->bytes->size() - s->at;
    if (n > left) n = left;
    if (n > s->fragment) n = s->fragment;
    if (n) memcpy(to, s->bytes->data() + s->at, n);
    s->at += n;
    return static_cast<ssize_t>(n);
}

// The file source over a stream of open_stream, whose bytes may also be read at offsets, as those
// of a file on a disk: in order through the stream, at offsets from the bytes themselves (the
// stream has taken none of them when the data are read here).
struct AtOffsets {
    korvel::ByteSource in_order;
    const std::vector<uint8_t>* bytes;
};

size_t read_in_order(void* user_data, unsigned char* dest, size_t count) {
    const AtOffsets* a = static_cast<const AtOffsets*>(user_data);
    return a->in_order.read(a->in_order.user_data, dest, count);
}

bool skip_in_order(void* user_data, uint32_t count) {
    const AtOffsets* a = static_cast<const AtOffsets*>(user_data);
    return a->in_order.skip(a->in_order.user_data, count);
}

size_t read_stream_at(void* user_data, unsigned char* dest, size_t count, uint64_t offset) {
    const AtOffsets* a = static_cast<const AtOffsets*>(user_data);
    if (offset >= a->bytes->size()) return 0;
    const size_t n = a->bytes->size() - offset < count ? a->bytes->size() - offset : count;
    memcpy(dest, a->bytes->data() + offset, n);
    return n;
}

FILE* open_stream(Stream* s) {
    cookie_io_functions_t io{};
    io.read = stream_read;
    return fopencookie(s, "rb", io);
}

struct Decoded {
    korvel::DecodeResult result;
    std::vector<uint8_t> image;
    std::vector<uint8_t> trace;
    uint32_t entries = 0;
    std::vector<korvel::ProgramPlace> places;  // those stored
    uint32_t place_count = 0;
};

// place_capacity -1: no report asked for.
Decoded decode(bool fast, const std::vector<uint8_t>& data, const FrameLayout& layout, uint32_t frames, int16_t trigger,
               const korvel::TimingWindows& windows, bool traced, korvel::LevelRange range,
               const korvel::DecodeThreads& threads, long place_capacity) {
    Decoded d;
    std::vector<korvel::ProgramPlace> records(place_capacity >= 0 ? static_cast<size_t>(place_capacity) + 1 : 0,
                                              guard_place());
    korvel::ProgramPlaces room;
    room.records = records.data();
    room.capacity = static_cast<uint32_t>(place_capacity >= 0 ? place_capacity : 0);
    room.count = 12345;  // set to 0 by the decoding
    korvel::ProgramPlaces* places = place_capacity >= 0 ? &room : nullptr;
    // Exactly the sizes run control gives them, so that a store past the end is caught.
    std::vector<uint8_t> storage(frames);
    d.trace.assign(traced ? 2 * static_cast<size_t>(frames) : 0, 0);
    korvel::CasImage image;
    image.storage = storage.data();
    korvel::DebugTrace trace;
    trace.bytes = d.trace.data();
    trace.min_level = range.min_level;
    trace.max_level = range.max_level;
    korvel::DebugTrace* t = traced ? &trace : nullptr;
    d.result =
        fast ? korvel::decode_recording(data.data(), layout, frames, trigger, windows, &image, t, threads, places)
             : korvel::decode_recording_reference(data.data(), layout, frames, trigger, windows, &image, t, places);
    check(image.length <= frames, "the image outgrew its storage");
    d.image.assign(storage.begin(), storage.begin() + image.length);
    d.entries = trace.entries;
    if (places) {
        d.place_count = room.count;
        const size_t stored = room.count < room.capacity ? room.count : room.capacity;
        d.places.assign(records.begin(), records.begin() + static_cast<long>(stored));
        for (size_t i = stored; i <= room.capacity; ++i) {
            check(same_place(records[i], guard_place()), "a place was written past the count or the room",
                  std::to_string(i));
        }
    }
    return d;
}

QUIET std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size()) == 0)) return "";
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return "at " + std::to_string(i) + ": " + std::to_string(a[i]) + " and " + std::to_string(b[i]);
        }
    }
    return "";
}

// A block of 4 GiB that is not backed: read, all zero bytes (8-bit level -128), its pages coming
// in only where written; null when the system gives none.
QUIET unsigned char* sparse_block() {
    void* p =
        mmap(nullptr, size_t{1} << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
    madvise(p, size_t{1} << 32, MADV_HUGEPAGE);  // read, the untouched pages are one page of 2 MiB
#endif
    return static_cast<unsigned char*>(p);
}

// The frames of `alone` (8-bit mono) as the last of `total` frames, after level -128: the fast
// path gives what the reference gives on them alone, the places' frames shifted.
void check_at_the_end(const std::vector<uint8_t>& alone, uint32_t total, int16_t trigger,
                      const korvel::TimingWindows& windows, const korvel::DecodeThreads& threads,
                      const Decoded& expected, const std::string& what) {
    // The recording's and the image's, made once and kept for the process.
    static unsigned char* data = sparse_block();
    static unsigned char* storage = sparse_block();
    if (!data || !storage) return;
    FrameLayout layout;
    const uint32_t shift = total - static_cast<uint32_t>(alone.size());
    memcpy(data + shift, alone.data(), alone.size());
    const long room = static_cast<long>(expected.place_count) + 1;
    std::vector<korvel::ProgramPlace> records(static_cast<size_t>(room) + 1, guard_place());
    korvel::ProgramPlaces places;
    places.records = records.data();
    places.capacity = static_cast<uint32_t>(room);
    korvel::CasImage image;
    image.storage = storage;
    const korvel::DecodeResult result =
        korvel::decode_recording(data, layout, total, trigger, windows, &image, nullptr, threads, &places);
    memset(data + shift, 0, alone.size());
    const std::string where = what + " at the end of " + std::to_string(total) + " frames";
    check(
        result.leader_found == expected.result.leader_found && result.programs_found == expected.result.programs_found,
        "the counts differ at the end of the longest recording", where);
    check(image.length == expected.image.size() &&
              (image.length == 0 || memcmp(storage, expected.image.data(), image.length) == 0),
          "the images differ at the end of the longest recording", where);
    check(places.count == expected.place_count, "the counts of places differ at the end of the longest recording",
          where);
    for (size_t i = 0; i < expected.places.size(); ++i) {
        korvel::ProgramPlace moved = expected.places[i];
        moved.leader_frame += shift;
        moved.found_frame += shift;
        if (moved.has_sync) {
            moved.sync_frame += shift;
            moved.last_edge_frame += shift;
        }
        check(same_place(records[i], moved), "the places differ at the end of the longest recording",
              where + ": place " + std::to_string(i));
    }
    check(same_place(records[static_cast<size_t>(room)], guard_place()), "a place was written past the room", where);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    FuzzedDataProvider in(input, size);

    static const uint32_t rates[] = {1000, 4000, 6173, 8000, 11025, 22050, 44100, 48000, 96000, 150000, 192000, 254000};
    Builder b;
    b.in = &in;
    b.rate = in.ConsumeBool() ? rates[in.ConsumeIntegralInRange<int>(0, 11)]
                              : in.ConsumeIntegralInRange<uint32_t>(1, 2000000);
    b.windows = korvel::make_timing_windows(b.rate);
    FrameLayout layout;
    layout.wide = in.ConsumeBool();
    layout.two_samples = in.ConsumeBool();
    b.limit = layout.wide ? 32767 : 127;
    b.amplitude = in.ConsumeIntegralInRange<int>(1, b.limit);
    const int second_kind = in.ConsumeIntegralInRange<int>(0, 6);
    const int trigger_kind = in.ConsumeIntegralInRange<int>(0, 7);
    const int16_t drawn_trigger = in.ConsumeIntegral<int16_t>();
    const bool drawn_range = in.ConsumeIntegralInRange<int>(0, 5) == 0;
    const int16_t range_a = in.ConsumeIntegral<int16_t>();
    const int16_t range_b = in.ConsumeIntegral<int16_t>();
    const bool traced = in.ConsumeBool();
    const size_t piece = 4 * in.ConsumeIntegralInRange<size_t>(0, 600);  // 0 gives the smallest
    const size_t fragment = in.ConsumeIntegralInRange<size_t>(1, 70000);
    const uint16_t slack = in.ConsumeIntegralInRange<uint16_t>(0, 9);  // bytes past the last whole frame
    const uint16_t block_align = in.ConsumeIntegralInRange<uint16_t>(0, 8);
    const int cut_kind = in.ConsumeIntegralInRange<int>(0, 3);
    const uint32_t cut = in.ConsumeIntegral<uint32_t>();
    const int readers = in.ConsumeIntegralInRange<int>(0, 9);  // below 2: one reader, in order
    // The fast decoder's sharing of work: as the size chooses (none here), worker threads on
    // blocks as small as one chunk, or up to a group's segments after quiet stretches of the
    // usual length or of a few frames, so that they start anywhere, or longer than any recording,
    // so that none starts and the rest goes to the workers, with rooms for their bytes small
    // enough to be cut short.
    korvel::DecodeThreads threads;
    threads.workers = in.ConsumeIntegralInRange<int>(-1, 3);
    threads.block_chunks = in.ConsumeIntegralInRange<uint32_t>(0, 3);
    threads.walker_waits = in.ConsumeBool() ? -1 : 0;
    threads.segments = in.ConsumeIntegralInRange<int>(-1, 10);
    const uint32_t quiet_kinds[] = {0, 1, 40, 300, 800, UINT32_MAX};
    threads.quiet_frames = quiet_kinds[in.ConsumeIntegralInRange<int>(0, 5)];
    threads.segment_room = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<uint32_t>(4000, 9000);

    while (in.remaining_bytes() > 0 && !b.full()) build_piece(&b);

    // The file: the levels in the layout, then a few bytes more; cut short when drawn so.
    Random r(b.count);
    const size_t n = b.count;
    std::vector<uint8_t> file(n * korvel::frame_bytes(layout) + slack);
    lay_out(b.levels, n, layout, second_kind, b.limit, &r, file.data());
    for (size_t i = n * korvel::frame_bytes(layout); i < file.size(); ++i) file[i] = static_cast<uint8_t>(r.next());
    const uint32_t data_size = static_cast<uint32_t>(file.size());
    if (cut_kind == 0 && data_size > 0) file.resize(cut % data_size);
    const uint32_t frame_count = korvel::count_frames(data_size, block_align, layout);

    // One read, then one scan; the read in pieces with the scan folded in.
    std::vector<uint8_t> plain(data_size), fused(data_size);
    Stream plain_stream{&file, 0, fragment};
    Stream fused_stream{&file, 0, fragment};
    FILE* f = open_stream(&plain_stream);
    check(f != nullptr, "fopencookie failed");
    const size_t plain_got = korvel::load_data(korvel::file_source(f), plain.data(), data_size, layout);
    fclose(f);
    const korvel::LevelScan scan = korvel::scan_levels(plain.data(), frame_count, layout);
    f = open_stream(&fused_stream);
    check(f != nullptr, "fopencookie failed");
    size_t fused_got = 0;
    // The same bytes, readable at offsets too, as a file on a disk.
    AtOffsets at_offsets{korvel::file_source(f), &file};
    korvel::ByteSource fused_source;
    fused_source.read = read_in_order;
    fused_source.skip = skip_in_order;
    fused_source.read_at = read_stream_at;
    fused_source.user_data = &at_offsets;
    korvel::LoadHelpers helpers;
    helpers.readers = readers;
    const korvel::LevelScan fused_scan =
        korvel::load_and_scan(fused_source, fused.data(), data_size, frame_count, layout, &fused_got, piece, helpers);
    fclose(f);
    check(fused_got == plain_got, "the pieces delivered another count of bytes",
          std::to_string(fused_got) + " and " + std::to_string(plain_got));
    const std::string buffers = first_difference(fused, plain);
    check(buffers.empty(), "the pieces left other bytes in the buffer", buffers);
    check(fused_scan.range.min_level == scan.range.min_level && fused_scan.range.max_level == scan.range.max_level &&
              fused_scan.trigger_level == scan.trigger_level,
          "the pieces measured other levels",
          std::to_string(fused_scan.range.min_level) + " " + std::to_string(fused_scan.range.max_level) + " and " +
              std::to_string(scan.range.min_level) + " " + std::to_string(scan.range.max_level));

    // Both decoders on the same buffer.
    int16_t trigger = scan.trigger_level;
    switch (trigger_kind) {
    case 0:
    case 1:
    case 2: break;  // as a run has it
    case 3: trigger = 0; break;
    case 4: trigger = -1; break;
    case 5: trigger = static_cast<int16_t>(drawn_trigger < 0 ? drawn_trigger : -1 - drawn_trigger); break;
    case 6: trigger = 32767; break;
    default: trigger = drawn_trigger; break;
    }
    korvel::LevelRange range = scan.range;
    if (drawn_range) {
        range.min_level = range_a < range_b ? range_a : range_b;
        range.max_level = range_a < range_b ? range_b : range_a;
    }
    // Room for every leader: each takes 192 cycles of two frames at least. The fast path's room
    // is drawn from the generator the input seeded, so that the seeds keep their meaning.
    const long every = static_cast<long>(frame_count / 64 + 2);
    const long capacities[] = {every, 2, 1, 0, -1};
    const long capacity = capacities[r.between(0, 4)];
    const Decoded reference =
        decode(false, plain, layout, frame_count, trigger, b.windows, traced, range, threads, every);
    const Decoded fast = decode(true, plain, layout, frame_count, trigger, b.windows, traced, range, threads, capacity);
    const std::string what = "rate " + std::to_string(b.rate) + " layout " + std::to_string(layout.wide) +
                             std::to_string(layout.two_samples) + " frames " + std::to_string(frame_count) +
                             " trigger " + std::to_string(trigger) + (traced ? " traced" : "") + " workers " +
                             std::to_string(threads.workers) + " blocks of " + std::to_string(threads.block_chunks) +
                             " segments " + std::to_string(threads.segments) + " after " +
                             std::to_string(threads.quiet_frames) + " quiet frames";
    check(fast.result.leader_found == reference.result.leader_found, "leader_found differs", what);
    check(fast.result.programs_found == reference.result.programs_found, "programs_found differs", what);
    const std::string image = first_difference(fast.image, reference.image);
    check(image.empty(), "the images differ", what + ": " + image);
    check(fast.entries == reference.entries, "the trace entries differ", what);
    const std::string trace = first_difference(fast.trace, reference.trace);
    check(trace.empty(), "the traces differ", what + ": " + trace);
    check(reference.place_count == static_cast<uint32_t>(reference.result.programs_found),
          "the reference counts other leaders than programs_found", what);
    check(reference.place_count <= static_cast<uint32_t>(every), "more leaders than the room for every one", what);
    if (capacity >= 0) {
        const std::string places = what + " places " + std::to_string(capacity);
        check(fast.place_count == reference.place_count, "the counts of places differ", places);
        const size_t stored = reference.places.size() < static_cast<size_t>(capacity) ? reference.places.size()
                                                                                      : static_cast<size_t>(capacity);
        check(fast.places.size() == stored, "the places stored differ in number", places);
        for (size_t i = 0; i < stored; ++i) {
            check(same_place(fast.places[i], reference.places[i]), "the places differ",
                  places + ": place " + std::to_string(i));
        }
    }

    // Now and then (a second of the fuzzer's time each, which it would otherwise spend on some
    // thousands of runs) the same frames at the end of the longest recording there can be, up to
    // 8191 frames short of 2^32 - 1: its last chunk of any length, 0xFFFFF000 and 0xFFFFF001 among
    // them.
    // The level -128 before them must not lie above the trigger level, where it would make an
    // edge every frame and the state at their start depend on how many frames came before.
    if (!layout.wide && !layout.two_samples && !traced && trigger >= -128 && r.between(0, 2047) == 0) {
        std::vector<uint8_t> alone(2 * 4096, 0);  // level -128, as the block before it
        alone.insert(alone.end(), plain.begin(), plain.begin() + frame_count);
        const uint32_t total = 0xFFFFFFFFu - static_cast<uint32_t>(r.between(0, 8191));
        const Decoded expected = decode(false, alone, layout, static_cast<uint32_t>(alone.size()), trigger, b.windows,
                                        false, range, threads, static_cast<long>(alone.size() / 64 + 2));
        check_at_the_end(alone, total, trigger, b.windows, threads, expected, what);
    }
    return 0;
}
