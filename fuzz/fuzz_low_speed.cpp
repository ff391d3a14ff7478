// Fuzzes the low-speed decoder: its spans, decoded at the same time and joined, against one pass,
// on recordings built from the input's choices, and its kernels against their scalar twins.
//
// Input: the choices of a recording builder (FuzzedDataProvider): the sample rate and the frame
// layout, then pieces in turn: silences (up to 100 ms, so that spans find their starts), low-speed
// programs (500 or 250 baud, the recorder's speed off by up to 10 %, a leader of up to 300 zero
// bits, A5 or not, bytes from the input, pulses of either polarity, a jitter), bursts of noise and
// single pulses. Both decodings must give the same programs, bytes, frames and counts, and write
// nothing past their rooms.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decoder/low_speed.h"
#include "input/levels.h"

namespace {

// Aborts, saying which check failed.
void require_at(bool condition, int line) {
    // Active in every build, unlike assert, which NDEBUG removes; the abort is what makes
    // libFuzzer keep the input as a crash.
    if (condition) return;
    fprintf(stderr, "fuzz_low_speed.cpp:%d: check failed\n", line);
    abort();
}
// A macro so that __LINE__ is the line of the check itself, not one inside the function.
#define require(condition) require_at(condition, __LINE__)

// 2,097,152 frames, about 44 s at 48000 Hz. It bounds memory and time for an input, and keeps
// every frame number far below 32 bits.
constexpr size_t MOST_FRAMES = 1u << 21;

// Grows `levels` piece by piece, each piece starting at the current end. It reads its choices
// through `in`, which belongs to the caller and has to outlive it.
struct Builder {
    FuzzedDataProvider* in;
    uint32_t rate;
    std::vector<int16_t> levels;

    // Writes `side` frames at the amplitude, then as many at its negative: 4 and 4 at 44100 Hz, 1
    // and 1 at 8000 Hz. Frames already there are overwritten, those missing are added as silence,
    // and a pulse that would reach MOST_FRAMES is dropped whole.
    void pulse(double at, int16_t amplitude) {
        const size_t side = rate / 12000 + 1;  // about 80 us
        // Tested before the cast, since converting a negative double to size_t is undefined.
        // Jitter on the first pulse of a recording can bring this about, and that pulse is then
        // left out.
        if (at < 0) return;
        const size_t from = static_cast<size_t>(at);
        if (from + 2 * side >= MOST_FRAMES) return;
        if (levels.size() < from + 2 * side) levels.resize(from + 2 * side, 0);
        for (size_t k = 0; k < side; ++k) {
            levels[from + k] = amplitude;
            levels[from + side + k] = static_cast<int16_t>(-amplitude);
        }
    }

    void program() {
        // Frames in a bit's cell, the divisor running from 0.90 to 1.10. At 44100 Hz and 500 baud
        // that is 88.2 frames at nominal speed, 98 at 0.90 and about 80.2 at 1.10.
        const double cell =
            rate * (in->ConsumeBool() ? 0.002 : 0.004) / (0.9 + in->ConsumeIntegralInRange<int>(0, 20) / 100.0);
        const int16_t amplitude = static_cast<int16_t>(in->ConsumeIntegralInRange<int>(-20000, 20000));
        const int jitter = in->ConsumeIntegralInRange<int>(0, 3);
        const int zeros = in->ConsumeIntegralInRange<int>(0, 300);
        std::vector<uint8_t> bits(static_cast<size_t>(zeros), 0);
        if (in->ConsumeBool()) {
            // Highest bit first, as for the data bytes below: 1 0 1 0 0 1 0 1.
            for (int i = 7; i >= 0; --i) bits.push_back((0xA5 >> i) & 1);
        }
        const size_t bytes = in->ConsumeIntegralInRange<size_t>(0, 64);
        for (size_t b = 0; b < bytes; ++b) {
            const uint8_t v = in->ConsumeIntegral<uint8_t>();
            for (int i = 7; i >= 0; --i) bits.push_back((v >> i) & 1);
        }
        double at = static_cast<double>(levels.size());
        for (uint8_t bit : bits) {
            // One shake moves the clock and data pulse of a cell together, and `at` advances
            // without it, so the jitter never adds up over the program.
            const double shake = jitter ? in->ConsumeIntegralInRange<int>(-jitter, jitter) : 0;
            pulse(at + shake, amplitude);
            // Each cell has a clock pulse at its start; a 1 adds a data pulse half a cell later,
            // 44.1 frames on in a cell of 88.2.
            if (bit) pulse(at + cell / 2 + shake, amplitude);
            at += cell;
        }
        // Fills up the last cell, so that the next piece starts after it and not right behind its
        // last pulse.
        if (levels.size() < static_cast<size_t>(at) && static_cast<size_t>(at) < MOST_FRAMES)
            levels.resize(static_cast<size_t>(at), 0);
    }

    // Ends because the choice of a piece takes at least one byte of input, even when the piece
    // itself adds no frames.
    void build() {
        while (in->remaining_bytes() > 0 && levels.size() < MOST_FRAMES) {
            switch (in->ConsumeIntegralInRange<int>(0, 3)) {
            case 0: levels.resize(levels.size() + in->ConsumeIntegralInRange<size_t>(0, rate / 10), 0); break;
            case 1: program(); break;
            case 2: {
                const size_t n = in->ConsumeIntegralInRange<size_t>(0, 200);
                // Once the input is used up, ConsumeIntegral returns the type's least value, so
                // the rest of a burst stays at -32768.
                for (size_t k = 0; k < n; ++k) levels.push_back(in->ConsumeIntegral<int16_t>());
                break;
            }
            default:
                pulse(static_cast<double>(levels.size()),
                      static_cast<int16_t>(in->ConsumeIntegralInRange<int>(-32768, 32767)));
                break;
            }
        }
        // The loop tests the size only between pieces, so a last silence or burst can run past the
        // limit.
        if (levels.size() > MOST_FRAMES) levels.resize(MOST_FRAMES);
    }
};

// The output buffers of one decoding, for each rate, with one guard element behind the capacity
// the decoder is told. `rooms` points into the vectors, so they must not be resized, nor a Rooms
// copied, while it is in use.
struct Rooms {
    std::vector<unsigned char> bytes[korvel::LOW_RATE_COUNT];
    std::vector<uint32_t> frames[korvel::LOW_RATE_COUNT];
    std::vector<korvel::LowProgram> programs[korvel::LOW_RATE_COUNT];
    korvel::LowRoom rooms[korvel::LOW_RATE_COUNT];

    Rooms(uint32_t frame_count, uint32_t rate) {
        for (int r = 0; r < korvel::LOW_RATE_COUNT; ++r) {
            const korvel::LowRate low = static_cast<korvel::LowRate>(r);
            const uint32_t nb = korvel::low_byte_room(frame_count, rate, low);
            const uint32_t np = korvel::low_program_room(frame_count, rate, low);
            // The extra element also keeps back() valid when the room is 0.
            bytes[r].assign(nb + 1, 0xEE);
            frames[r].assign(nb + 1, 0xEEEEEEEEu);
            programs[r].assign(np + 1, korvel::LowProgram());
            programs[r][np].leader_frame = 0xEEEEEEEEu;
            rooms[r].bytes = bytes[r].data();
            rooms[r].byte_frames = frames[r].data();
            rooms[r].byte_capacity = nb;
            rooms[r].programs = programs[r].data();
            rooms[r].program_capacity = np;
        }
    }
    void check_guards() const {
        for (int r = 0; r < korvel::LOW_RATE_COUNT; ++r) {
            // A stray byte could itself be 0xEE, but no frame number gets near 0xEEEEEEEE, as
            // recordings stay within MOST_FRAMES.
            require(bytes[r].back() == 0xEE && frames[r].back() == 0xEEEEEEEEu &&
                    programs[r].back().leader_frame == 0xEEEEEEEEu);
        }
    }
};

// Compares field by field; a field not listed here can differ between the two decodings without
// failing the check.
bool same(const korvel::LowProgram& a, const korvel::LowProgram& b) {
    return a.rate == b.rate && a.has_sync == b.has_sync && a.ended == b.ended && a.leader_frame == b.leader_frame &&
           a.sync_frame == b.sync_frame && a.end_frame == b.end_frame && a.period == b.period &&
           a.leader_bits == b.leader_bits && a.first_byte == b.first_byte && a.byte_count == b.byte_count &&
           a.last_bits == b.last_bits && a.lost_clocks == b.lost_clocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The order of the Consume calls is the input's format: moving, adding or removing one changes
    // what saved inputs build.
    FuzzedDataProvider in(data, size);
    const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000};
    Builder builder{&in, rates[in.ConsumeIntegralInRange<int>(0, 4)], {}};
    korvel::FrameLayout layout;
    layout.wide = in.ConsumeBool();
    layout.two_samples = in.ConsumeBool();
    const int spans = in.ConsumeIntegralInRange<int>(2, korvel::LOW_SPANS_MAX);
    builder.build();
    const uint32_t frame_count = static_cast<uint32_t>(builder.levels.size());

    // The frames in the layout; a second sample of its own (half the first, or the other side).
    std::vector<unsigned char> frames(frame_count * korvel::frame_bytes(layout));
    size_t o = 0;
    for (uint32_t k = 0; k < frame_count; ++k) {
        const int16_t a = builder.levels[k];
        // With a at 1000, the second sample is -500 in frames 0, 3, 6 and 500 in the others, so a
        // decoder that mixes up the two samples sees other levels.
        const int16_t b = static_cast<int16_t>(k % 3 == 0 ? -a / 2 : a / 2);
        for (int s = 0; s < (layout.two_samples ? 2 : 1); ++s) {
            const int16_t v = s == 0 ? a : b;
            if (layout.wide) {
                // Low byte first: -2 is written as FE FF.
                frames[o++] = static_cast<unsigned char>(v & 0xFF);
                frames[o++] = static_cast<unsigned char>((v >> 8) & 0xFF);
            } else {
                // One-byte samples are unsigned with silence at 128: -32768 becomes 0 and 32767
                // becomes 255.
                frames[o++] = static_cast<unsigned char>((v >> 8) + 128);
            }
        }
    }

    const korvel::LevelScan scan = korvel::scan_levels(frames.data(), frame_count, layout);
    // Taken once from the whole recording and given to both decodings, so that they differ in
    // nothing but the number of spans.
    const int16_t level = korvel::low_pulse_level(scan.range.min_level, scan.range.max_level);
    Rooms one(frame_count, builder.rate);
    Rooms many(frame_count, builder.rate);
    korvel::LowThreads pass;
    // A single span is the reference that the cut decoding is held to.
    pass.spans = 1;
    korvel::LowThreads cut;
    cut.spans = spans;
    const korvel::LowResult a =
        korvel::decode_low_speed(frames.data(), layout, frame_count, builder.rate, level, one.rooms, pass);
    const korvel::LowResult b =
        korvel::decode_low_speed(frames.data(), layout, frame_count, builder.rate, level, many.rooms, cut);
    one.check_guards();
    many.check_guards();
    // Neither decoding may run short, so low_byte_room and low_program_room have to suffice for
    // whatever the builder makes, noise included.
    require(a.pulses == b.pulses && !a.room_short && !b.room_short);
    for (int r = 0; r < korvel::LOW_RATE_COUNT; ++r) {
        require(a.programs[r] == b.programs[r] && a.leaders[r] == b.leaders[r]);
        const korvel::LowRoom& x = one.rooms[r];
        const korvel::LowRoom& y = many.rooms[r];
        // The counts have to agree first, because the loops below index both rooms up to the
        // counts of `x`.
        require(x.byte_count == y.byte_count && x.program_count == y.program_count);
        for (uint32_t i = 0; i < x.byte_count; ++i)
            require(x.bytes[i] == y.bytes[i] && x.byte_frames[i] == y.byte_frames[i]);
        for (uint32_t p = 0; p < x.program_count; ++p) {
            if (!same(x.programs[p], y.programs[p])) {
                // Prints both versions of the program before the check below aborts, as that check
                // alone names only a line.
                for (const korvel::LowProgram* g : {&x.programs[p], &y.programs[p]})
                    fprintf(stderr,
                            "rate %d sync %d ended %d leader %u sync %u end %u period %u zeros %u first %u bytes %u "
                            "last %u lost %u\n",
                            r, g->has_sync, g->ended, g->leader_frame, g->sync_frame, g->end_frame, g->period,
                            g->leader_bits, g->first_byte, g->byte_count, g->last_bits, g->lost_clocks);
                fprintf(stderr, "frames %u rate %u spans %d\n", frame_count, builder.rate, spans);
            }
            require(same(x.programs[p], y.programs[p]));
            // A program's bytes must lie within those its room holds.
            require(x.programs[p].first_byte + x.programs[p].byte_count <= x.byte_count);
        }
    }

    // The kernels against their scalar twins on the first frames.
    const uint32_t n = frame_count < 4096 ? frame_count : 4096;
    // The element past n starts as 0 in both, so a kernel that writes a nonzero level one too far
    // is caught by the comparison.
    std::vector<int16_t> fast(n + 1), slow(n + 1);
    korvel::low_read_levels(frames.data(), layout, 0, n, fast.data());
    korvel::low_read_levels_scalar(frames.data(), layout, 0, n, slow.data());
    require(fast == slow);
    // Leaves at least one position to test, since the lag is at most LOW_LAG_MAX.
    if (n > korvel::LOW_LAG_MAX) {
        // Derived from the level, so it varies between recordings without taking another choice
        // from the input.
        const uint32_t lag = 1 + level % korvel::LOW_LAG_MAX;
        std::vector<uint64_t> m1((n + 63) / 64), m2((n + 63) / 64);
        korvel::low_pulse_mask(fast.data(), lag, n - lag, level, m1.data());
        korvel::low_pulse_mask_scalar(fast.data(), lag, n - lag, level, m2.data());
        // Whole words are compared, starting from zero, so bits that only one kernel sets behind
        // the last position count as a difference too.
        require(m1 == m2);
    }
    return 0;
}
