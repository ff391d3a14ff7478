// Micro-benchmarks of the level scan and the decoder on synthesized recordings held in memory,
// in frames per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "decoder/decoder.h"
#include "decoder/low_speed.h"
#include "input/levels.h"
#include "recording.h"

namespace {

// Both 16-bit mono and 8-bit stereo take 2 bytes a frame, so 33,554,432 bytes are 16,777,216
// frames in each format, about 380 seconds at 44,100 frames a second.
constexpr size_t RECORDING_BYTES = 32u << 20;

struct Recording {
    const char* name;
    korvel::FrameLayout layout;
    uint32_t rate;
    std::vector<uint8_t> data;
    uint32_t frames;
};

struct Format {
    const char* name;
    uint32_t rate;
    unsigned bits;
    unsigned channels;
    bool inverted;
    double noise;  // 0: bench_options' own
};

// The last is a worn tape's: noise of a tenth of full scale, where most words of 64 frames hold a
// crossing too soon and the decoder takes them frame by frame (data_run).
const Format FORMATS[] = {
    {"16-bit mono 44100", 44100, 16, 1, false, 0},
    {"8-bit stereo 44100", 44100, 8, 2, false, 0},
    {"16-bit mono 48000 inverted", 48000, 16, 1, true, 0},
    {"16-bit mono 44100 noisy", 44100, 16, 1, false, 0.1},
};
// Sizes the cache in recording() and bounds the loops that register the cases, so a new row in
// FORMATS gets its benchmarks with no other change.
constexpr int FORMAT_COUNT = sizeof FORMATS / sizeof FORMATS[0];

// Made on first use: synthesizing takes longer than a benchmark run.
const Recording& recording(int index) {
    // Each entry is filled on its own, so a run filtered to one format synthesizes that one alone.
    // The array never moves, which keeps the returned references valid until the process ends. The
    // filling takes no lock: no benchmark here is registered with several benchmark threads.
    static Recording made[FORMAT_COUNT];
    Recording& r = made[index];
    if (r.data.empty()) {
        const Format& f = FORMATS[index];
        r.name = f.name;
        r.layout.wide = f.bits == 16;
        r.layout.two_samples = f.channels == 2;
        r.rate = f.rate;
        tapesynth::Options options = korvel_bench::bench_options(f.rate, f.bits, f.channels, f.inverted);
        // A noise of 0 leaves the 0.01 that bench_options sets; the last row replaces it with 0.1.
        if (f.noise > 0) options.noise = f.noise;
        r.data = korvel_bench::repeated_frames(options, RECORDING_BYTES);
        // The division drops a cut frame at the end, so the count never reaches past the data.
        r.frames = static_cast<uint32_t>(r.data.size() / korvel::frame_bytes(r.layout));
    }
    return r;
}

// Call it after the timing loop, when state.iterations() is the number of runs made. kIsRate
// divides the total by the measured time: 10 runs of 16,777,216 frames are 167,772,160 frames over
// the seconds they took. That time is wall time where the benchmark asks for UseRealTime,
// otherwise processor time.
void report(benchmark::State& state, const Recording& r) {
    state.SetLabel(r.name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.data.size()));
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(r.frames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ScanLevels(benchmark::State& state) {
    const Recording& r = recording(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        korvel::LevelScan scan = korvel::scan_levels(r.data.data(), r.frames, r.layout);
        benchmark::DoNotOptimize(scan);
    }
    report(state, r);
}

using DecodeFunction = korvel::DecodeResult (*)(const unsigned char*, const korvel::FrameLayout&, uint32_t, int16_t,
                                                const korvel::TimingWindows&, korvel::CasImage*, korvel::DebugTrace*,
                                                const korvel::DecodeThreads&);

// Gives the reference decoder the signature of DecodeFunction by dropping the thread settings.
// Workers, segments and the tally therefore have no effect on it, and the segment counters that
// run_decoder prints say nothing about this decoder.
korvel::DecodeResult decode_reference(const unsigned char* data, const korvel::FrameLayout& layout, uint32_t frames,
                                      int16_t trigger_level, const korvel::TimingWindows& windows,
                                      korvel::CasImage* image, korvel::DebugTrace* trace,
                                      const korvel::DecodeThreads&) {
    return korvel::decode_recording_reference(data, layout, frames, trigger_level, windows, image, trace);
}

// The shared body of both decoder benchmarks. It reads four arguments in the order format, trace,
// workers, segments, so a registration must supply all four even for a decoder that ignores some.
// The level scan, the timing windows and the buffers are made before the loop, so that only
// decoding is timed.
void run_decoder(benchmark::State& state, DecodeFunction decode) {
    const Recording& r = recording(static_cast<int>(state.range(0)));
    const bool traced = state.range(1) != 0;
    korvel::DecodeThreads threads;
    threads.workers = static_cast<int>(state.range(2));   // -1: as the size chooses
    threads.segments = static_cast<int>(state.range(3));  // -1: as the size chooses; 1: one walk
    // One tally serves all iterations of this call and is not reset between them, hence the
    // division by the number of runs below. The library may call the function several times to
    // settle the iteration count, and each call starts with its own tally.
    korvel::SegmentTally tally;
    threads.tally = &tally;
    const korvel::LevelScan scan = korvel::scan_levels(r.data.data(), r.frames, r.layout);
    const korvel::TimingWindows windows = korvel::make_timing_windows(r.rate);
    // One byte of image room per frame. The vector writes zeros into it here, so the first touch
    // of its memory falls outside the timing.
    std::vector<unsigned char> storage(r.frames);
    // The trace takes two bytes per frame, 33,554,432 for 16,777,216 frames. Untraced, the vector
    // stays empty and the decoder gets a null trace pointer instead.
    std::vector<unsigned char> trace_bytes(traced ? 2 * static_cast<size_t>(r.frames) : 0);
    for (auto _ : state) {
        // A new image and trace for each iteration, so no run starts from the state the last one
        // left; only the buffers behind them are reused.
        korvel::CasImage image;
        image.storage = storage.data();
        korvel::DebugTrace trace;
        trace.bytes = trace_bytes.data();
        trace.min_level = scan.range.min_level;
        trace.max_level = scan.range.max_level;
        korvel::DecodeResult result = decode(r.data.data(), r.layout, r.frames, scan.trigger_level, windows, &image,
                                             traced ? &trace : nullptr, threads);
        benchmark::DoNotOptimize(result);
        // Makes the compiler treat the bytes written through the image and trace pointers as read,
        // so it can't drop those stores.
        benchmark::ClobberMemory();
    }
    report(state, r);
    // What became of the segments, per decoding: joined, decoded again on the calling thread, found
    // no start; and whether the rest went to the workers.
    const double runs = static_cast<double>(state.iterations());
    // These are averages and may be fractions: 3 segments joined over 4 runs show as 0.75.
    state.counters["joined"] = static_cast<double>(tally.joined) / runs;
    state.counters["again"] = static_cast<double>(tally.decoded_again) / runs;
    state.counters["absent"] = static_cast<double>(tally.absent) / runs;
    state.counters["to_workers"] = static_cast<double>(tally.rest_with_workers) / runs;
}

void BM_Decode(benchmark::State& state) { run_decoder(state, korvel::decode_recording); }
void BM_DecodeReference(benchmark::State& state) { run_decoder(state, decode_reference); }

void formats(benchmark::internal::Benchmark* b) {
    b->ArgNames({"format"});
    for (int f = 0; f < FORMAT_COUNT; ++f) b->Args({f});
}
// Two cases for each format, without and with the trace. Workers and segments are fixed at -1 and
// 1, present because run_decoder reads them.
void formats_and_trace(benchmark::internal::Benchmark* b) {
    b->ArgNames({"format", "trace", "workers", "segments"});
    for (int f = 0; f < FORMAT_COUNT; ++f) {
        for (int t = 0; t < 2; ++t) b->Args({f, t, -1, 1});
    }
}
// The fast decoder in one walk with a given number of worker threads, and in a given number of
// segments (-1: as the size chooses).
void formats_trace_and_workers(benchmark::internal::Benchmark* b) {
    // Ten cases for each format and trace setting, 80 in all with four formats. The first inner
    // loop varies the workers in a single walk, the second varies the segments and leaves the
    // workers to the size, so the two effects can be told apart.
    b->ArgNames({"format", "trace", "workers", "segments"});
    for (int f = 0; f < FORMAT_COUNT; ++f) {
        for (int t = 0; t < 2; ++t) {
            for (int w : {-1, 0, 1, 2, 4, 8}) b->Args({f, t, w, 1});
            for (int segments : {-1, 2, 4, 9}) b->Args({f, t, -1, segments});
        }
    }
}

// A 500-baud tape of 60 minutes at 44,100 frames a second, 16-bit mono (318 MB), or 8-bit stereo:
// the low-speed decoder against the high-speed one on the same frames, as korvel-list runs both.
struct LowRecording {
    korvel::FrameLayout layout;
    std::vector<uint8_t> data;
    uint32_t frames = 0;
    korvel::LevelScan scan;
};

constexpr uint32_t LOW_RATE = 44100;
// 158,760,000 frames, well within 32 bits; at 2 bytes a frame the data is 317,520,000 bytes.
constexpr uint32_t LOW_FRAMES = 60u * 60u * LOW_RATE;

// Index 0 is 16-bit mono, any other 8-bit stereo, and only 0 and 1 fit the array. Each recording
// is made on first use and then kept, so a run over both formats holds about 635 MB of samples.
const LowRecording& low_recording(int index) {
    static LowRecording made[2];
    LowRecording& r = made[index];
    if (r.data.empty()) {
        const unsigned bits = index == 0 ? 16 : 8;
        const unsigned channels = index == 0 ? 1 : 2;
        r.layout.wide = bits == 16;
        r.layout.two_samples = channels == 2;
        r.data = korvel_bench::low_repeated_frames(korvel_bench::low_bench_options(LOW_RATE, bits, channels),
                                                   size_t{LOW_FRAMES} * korvel::frame_bytes(r.layout));
        // Matches the data exactly, because low_repeated_frames cuts its last copy to fill
        // precisely the size asked for.
        r.frames = LOW_FRAMES;
        // Scanned once and kept with the data, as both low-tape benchmarks need levels from it:
        // one the range, the other the trigger level.
        r.scan = korvel::scan_levels(r.data.data(), r.frames, r.layout);
    }
    return r;
}

void low_report(benchmark::State& state, const LowRecording& r) {
    state.SetLabel(r.layout.wide ? "60 min 16-bit mono 44100, 500 baud" : "60 min 8-bit stereo 44100, 500 baud");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.data.size()));
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(r.frames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LowSpeedDecode(benchmark::State& state) {
    const LowRecording& r = low_recording(static_cast<int>(state.range(0)));
    korvel::LowRoom rooms[korvel::LOW_RATE_COUNT];
    std::vector<unsigned char> bytes[korvel::LOW_RATE_COUNT];
    std::vector<uint32_t> frames[korvel::LOW_RATE_COUNT];
    std::vector<korvel::LowProgram> programs[korvel::LOW_RATE_COUNT];
    // Every rate gets its own buffers, sized for the whole recording before the timing starts.
    // byte_frames has as many entries as bytes, one frame number for each byte. The rooms hold
    // bare pointers into the vectors, so these must not be resized after this loop.
    for (int k = 0; k < korvel::LOW_RATE_COUNT; ++k) {
        const korvel::LowRate rate = static_cast<korvel::LowRate>(k);
        bytes[k].resize(korvel::low_byte_room(r.frames, LOW_RATE, rate));
        frames[k].resize(bytes[k].size());
        programs[k].resize(korvel::low_program_room(r.frames, LOW_RATE, rate));
        rooms[k].bytes = bytes[k].data();
        rooms[k].byte_frames = frames[k].data();
        rooms[k].byte_capacity = static_cast<uint32_t>(bytes[k].size());
        rooms[k].programs = programs[k].data();
        rooms[k].program_capacity = static_cast<uint32_t>(programs[k].size());
    }
    const int16_t level = korvel::low_pulse_level(r.scan.range.min_level, r.scan.range.max_level);
    korvel::LowThreads threads;
    threads.spans = static_cast<int>(state.range(1));  // -1: as the size chooses
    // Declared outside the loop so that the last run's result can be reported. It is overwritten
    // rather than summed, so the program count below is not divided by the iterations.
    korvel::LowResult result;
    for (auto _ : state) {
        result = korvel::decode_low_speed(r.data.data(), r.layout, r.frames, LOW_RATE, level, rooms, threads);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    low_report(state, r);
    state.counters["programs"] = static_cast<double>(result.programs[korvel::LOW_500]);
}

// The high-speed decoder as korvel runs it (its threads and segments as the size chooses, the
// places of its leaders reported) on the same frames.
void BM_HighSpeedOnLowTape(benchmark::State& state) {
    const LowRecording& r = low_recording(static_cast<int>(state.range(0)));
    const korvel::TimingWindows windows = korvel::make_timing_windows(LOW_RATE);
    std::vector<unsigned char> storage(r.frames);
    // Room for 4096 places, reused by every iteration; the ProgramPlaces that points to it is made
    // anew each time.
    std::vector<korvel::ProgramPlace> records(4096);
    for (auto _ : state) {
        korvel::CasImage image;
        image.storage = storage.data();
        korvel::ProgramPlaces places;
        places.records = records.data();
        places.capacity = static_cast<uint32_t>(records.size());
        korvel::DecodeResult result =
            korvel::decode_recording(r.data.data(), r.layout, r.frames, r.scan.trigger_level, windows, &image, nullptr,
                                     korvel::DecodeThreads(), &places);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    low_report(state, r);
}

// The low-speed decoder as the size chooses its spans, in one pass, and in 2 to 9 spans.
void low_formats_and_spans(benchmark::internal::Benchmark* b) {
    // The names follow the order in which BM_LowSpeedDecode reads its arguments: range(0) is the
    // recording, range(1) the spans.
    b->ArgNames({"format", "spans"});
    for (int f = 0; f < 2; ++f) {
        for (int spans : {-1, 1, 2, 4, 9, 12, 15}) b->Args({f, spans});
    }
}

// Wall time, because the processor time measured by default is the calling thread's and would
// leave out work done on other threads.
BENCHMARK(BM_LowSpeedDecode)->Apply(low_formats_and_spans)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HighSpeedOnLowTape)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ScanLevels)->Apply(formats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Apply(formats_trace_and_workers)->Unit(benchmark::kMillisecond)->UseRealTime();
// Without UseRealTime its frames per second come from processor time, while BM_Decode's come from
// wall time; keep this in mind when setting the two side by side.
BENCHMARK(BM_DecodeReference)->Apply(formats_and_trace)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main and the library's flags. With --benchmark_filter, the recordings of benchmarks
// left out are never synthesized.
BENCHMARK_MAIN();
