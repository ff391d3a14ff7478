#include "run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../decoder/decoder.h"
#include "../input/levels.h"
#include "../input/wav_reader.h"
#include "../output/cas_file.h"
#include "../output/debug_wav.h"
#include "file_identity.h"
#include "file_source.h"
#include "output_guard.h"
#include "paths.h"

namespace korvel {

namespace {

// The three buffers of a run, obtained once and released at the stage that is done with them.
struct Buffers {
    const RunPlatform* platform = nullptr;
    unsigned char* data = nullptr;
    unsigned char* trace = nullptr;
    unsigned char* cas = nullptr;
};

// A block of zero bytes counts as obtained; it stays null and is never touched.
bool obtain(const RunPlatform& platform, uint64_t size, unsigned char** block) {
    *block = nullptr;
    if (size == 0) return true;
    if (size > SIZE_MAX) return false;
    const size_t bytes = static_cast<size_t>(size);
    *block = static_cast<unsigned char*>(platform.allocate ? platform.allocate(platform.user_data, bytes) : malloc(bytes));
    return *block != nullptr;
}

void give_back(const RunPlatform& platform, unsigned char** block) {
    if (*block) {
        if (platform.release) platform.release(platform.user_data, *block);
        else free(*block);
    }
    *block = nullptr;
}

void release_all(Buffers* b) {
    give_back(*b->platform, &b->data);
    give_back(*b->platform, &b->trace);
    give_back(*b->platform, &b->cas);
}

void close_input(FILE** input) {
    if (*input) fclose(*input);
    *input = nullptr;
}

}  // namespace

int run_korvel(const std::string& tail, const RunPlatform& platform) {
    const RunOptions options = parse_command_line(tail);
    if (options.name_count == 0) return report_outcome(platform.show_box, OUTCOME_ABOUT, ABOUT_TEXT);
    return run_conversion(options, input_path(options, platform.is_lead_byte), platform);
}

int run_conversion(const RunOptions& options, const std::string& in_path, const RunPlatform& platform) {
    const ShowBox& show = platform.show_box;

    FILE* input = fopen(in_path.c_str(), "rb");
    if (!input) return report_input_error(show, OUTCOME_INPUT_NOT_OPENED, in_path);

    const ByteSource source = file_source(input);
    WaveFormat format;
    uint32_t data_size = 0;
    switch (read_wav_header(source, &format, &data_size)) {
    case WAV_OK: break;
    case WAV_NOT_PROPER: close_input(&input); return report_input_error(show, OUTCOME_NOT_WAV, in_path);
    case WAV_EXTRA_FMT_DATA: close_input(&input); return report_input_error(show, OUTCOME_FMT_TOO_LONG, in_path);
    }

    const std::string out_path = output_path(options, platform.is_lead_byte);
    const FrameLayout layout = frame_layout(format);
    const uint32_t frame_count = count_frames(data_size, format.block_align, layout);

    // The buffers, in this order; at the first that fails no further one is asked for.
    Buffers buffers;
    buffers.platform = &platform;
    const uint64_t trace_size = options.debug_flag ? 2ull * frame_count : 0;
    bool obtained = obtain(platform, data_size, &buffers.data);
    if (obtained && options.debug_flag) obtained = obtain(platform, trace_size, &buffers.trace);
    if (obtained) obtained = obtain(platform, frame_count, &buffers.cas);
    if (!obtained) {
        close_input(&input);
        release_all(&buffers);
        const uint32_t total = data_size + (options.debug_flag ? 3u : 1u) * frame_count;  // modulo 2^32
        const PatternValue value = PatternValue::of(static_cast<long long>(total));
        return report_error(show, OUTCOME_NO_MEMORY, fill_pattern(outcome_row(OUTCOME_NO_MEMORY).text, &value, 1));
    }

    const TimingWindows windows = make_timing_windows(format.sample_rate);
    load_data(source, buffers.data, data_size, layout);
    const LevelScan scan = scan_levels(buffers.data, frame_count, layout);

    CasImage image;
    image.storage = buffers.cas;
    DebugTrace trace;
    trace.bytes = buffers.trace;
    trace.min_level = scan.range.min_level;
    trace.max_level = scan.range.max_level;
    const DecodeResult decoded = decode_recording(buffers.data, layout, frame_count, scan.trigger_level, windows,
                                                  &image, options.debug_flag ? &trace : nullptr);
    if (!decoded.leader_found) {
        const int code = report_input_error(show, OUTCOME_NO_LEADER, in_path);
        release_all(&buffers);
        close_input(&input);
        return code;
    }

    give_back(platform, &buffers.data);

    const FileIdentity input_identity = identify_open_file(input);
    if (options.debug_flag) {
        // A recording that is itself the debug.wav of the current folder is never overwritten.
        if (!same_file(input_identity, identify_path(DEBUG_WAV_NAME))) {
            write_debug_wav(trace, frame_count, format.sample_rate, DEBUG_WAV_NAME);
        }
        give_back(platform, &buffers.trace);
    }

    // A recording is never overwritten: neither the input itself, however it is named, nor any
    // other WAV file the output name leads to (two recordings given, or dropped, at once).
    const bool recording = same_file(input_identity, identify_path(out_path)) || holds_wav_recording(out_path);
    const CasWriteResult written = recording ? CAS_NOT_CREATED : write_cas_file(image, out_path);
    if (recording || written != CAS_WRITTEN) {
        close_input(&input);
        const Outcome outcome = recording                    ? OUTCOME_OUTPUT_IS_RECORDING
                                : written == CAS_NOT_CREATED ? OUTCOME_OUTPUT_NOT_CREATED
                                                             : OUTCOME_OUTPUT_NOT_WRITTEN;
        const PatternValue value = PatternValue::of(out_path);
        const int code = report_error(show, outcome, fill_pattern(outcome_row(outcome).text, &value, 1));
        release_all(&buffers);
        return code;
    }

    const PatternValue values[4] = {
        PatternValue::of(scan.range.min_level),
        PatternValue::of(scan.range.max_level),
        PatternValue::of(static_cast<int16_t>(decoded.programs_found)),
        PatternValue::of(static_cast<int32_t>(image.length)),
    };
    const int code = report_outcome(show, OUTCOME_COMPLETE, fill_pattern(outcome_row(OUTCOME_COMPLETE).text, values, 4));
    release_all(&buffers);
    close_input(&input);
    return code;
}

}  // namespace korvel
