#include "run.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../decoder/decoder.h"
#include "../output/cas_file.h"
#include "../output/debug_wav.h"
#include "file_identity.h"
#include "file_source.h"
#include "many_recordings.h"
#include "output_file.h"
#include "output_guard.h"
#include "paths.h"
#include "recording.h"
#include "verdict.h"

namespace korvel {

namespace {

// Everything a run holds. Whatever is still held when the run returns is let go after its box,
// in this one order: the data buffer, the trace, the CAS image's storage, then the input file.
struct Holdings {
    explicit Holdings(const MemoryHooks& memory) : recording(memory) {}
    ~Holdings() { release_all(); }
    Holdings(const Holdings&) = delete;
    Holdings& operator=(const Holdings&) = delete;

    void release_all() {
        recording.release_buffers();
        input.close();
    }

    InputFile input;
    Recording recording;
};

// How the CAS file fared.
enum CasWriteResult {
    CAS_WRITTEN,      // the whole image is in place under its name
    CAS_NOT_CREATED,  // the file could not be created; nothing was written
    CAS_NOT_WRITTEN,  // the write, the close or the move failed, or the run was stopped
};

// An output open on disk: abandoned (its temporary removed) unless it was finished.
class OpenOutput {
public:
    OpenOutput() = default;
    ~OpenOutput() { abandon(); }
    OpenOutput(const OpenOutput&) = delete;
    OpenOutput& operator=(const OpenOutput&) = delete;

    bool open(const std::string& path) {
        open_ = open_output(path, &output_);
        return open_;
    }
    bool finish() {
        open_ = false;
        return finish_output(&output_);
    }
    void abandon() {
        if (open_) abandon_output(&output_);
        open_ = false;
    }
    FILE* file() const { return output_.file; }

private:
    OutputFile output_;
    bool open_ = false;
};

// The stops while the outputs are written: held from the first output on, released once, when no
// temporary is left.
class StopWatch {
public:
    explicit StopWatch(const RunPlatform& platform) : platform_(platform) {}
    ~StopWatch() { release(false); }
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

    void hold() {
        if (platform_.hold_stops) platform_.hold_stops(platform_.stop_data);
        holding_ = true;
    }
    int stop() const { return holding_ && platform_.held_stop ? platform_.held_stop(platform_.stop_data) : 0; }
    void release(bool reported) {
        if (holding_ && platform_.release_stops) platform_.release_stops(platform_.stop_data, reported);
        holding_ = false;
    }

    // A WriteCheck that ends a write once a stop is held, calling the test seam first.
    WriteCheck check(const char* final_path) {
        final_path_ = final_path;
        WriteCheck c;
        c.go_on = go_on;
        c.user_data = this;
        return c;
    }

private:
    static bool go_on(void* user_data) {
        const StopWatch* watch = static_cast<const StopWatch*>(user_data);
        if (watch->platform_.writing_piece)
            watch->platform_.writing_piece(watch->platform_.stop_data, watch->final_path_);
        return watch->stop() == 0;
    }

    const RunPlatform& platform_;
    bool holding_ = false;
    const char* final_path_ = "";
};

// The status a run stopped by signal `stop` ends with, when the platform's release returns
// (in tests): the shell's 128 + the signal.
int stopped_status(int stop) { return 128 + stop; }

// The decoding and the analysis of what came through, for the box: what they are given and what
// they make.
struct BoxAnalysis {
    const Recording* recording = nullptr;
    CasImage* image = nullptr;
    DebugTrace* trace = nullptr;  // null without -d
    DecodeThreads threads;
    const std::string* out_path = nullptr;
    const RunPlatform* platform = nullptr;
    FileReport tape;
    std::string verdict;
};

// The decoding korvel-list makes, with room for the place of every leader, so that the box tells
// the programs korvel-list reports; then, when a leader was found, their analysis as korvel-list
// makes it, while the data are still held for the times of the damage shown.
void analyse_for_box(void* data) {
    BoxAnalysis* a = static_cast<BoxAnalysis*>(data);
    const Recording& r = *a->recording;
    FileReport& tape = a->tape;
    tape.scan = scan_recording_fast(r.data.bytes(), r.layout, r.frame_count, r.scan.trigger_level, r.windows, a->image,
                                    a->trace, a->threads);
    if (!tape.scan.result.leader_found) return;
    tape.is_wav = true;
    tape.format = r.format;
    tape.frame_count = r.frame_count;
    tape.levels = r.scan.range;
    tape.trigger_level = r.scan.trigger_level;
    if (a->image->length) tape.image.assign(a->image->storage, a->image->storage + a->image->length);
    analyse_file(&tape);
    // A program's last bit is decided from its first half whatever follows it: the image written
    // holds the bit so decided.
    settle_program_ends(&tape, r.data.bytes(), r.layout, r.windows);
    if (!tape.image.empty()) memcpy(a->image->storage, tape.image.data(), tape.image.size());
    add_verdict_times(&tape, r.data.bytes(), r.layout, r.windows);
    a->verdict = verdict_text(tape, *a->out_path);
    if (a->platform->analysed) a->platform->analysed(a->platform->analysis_data, tape);
}

}  // namespace

int run_korvel(const std::string& tail, const RunPlatform& platform) {
    const RunOptions options = parse_command_line(tail);
    if (options.name_count == 0) return report_outcome(platform.show_box, OUTCOME_ABOUT, ABOUT_TEXT);
    if (names_several_recordings(options, platform.is_lead_byte)) return run_recordings(tail, platform);
    return run_conversion(options, input_path(options, platform.is_lead_byte), platform);
}

int run_conversion(const RunOptions& options, const std::string& in_path, const RunPlatform& platform) {
    const ShowBox& show = platform.show_box;
    MemoryHooks memory;
    memory.allocate = platform.allocate;
    memory.release = platform.release;
    memory.user_data = platform.user_data;
    // Outcomes that close the input do so before their box; the rest of what the run holds goes
    // when `held` does, after the box.
    Holdings held(memory);
    Recording& recording = held.recording;

    if (!held.input.open(in_path)) return report_input_error(show, OUTCOME_INPUT_NOT_OPENED, in_path);

    FolderTest folders;
    folders.is_folder = is_folder;
    folders.separator = NATIVE_SEPARATOR;
    const std::string out_path = output_path(options, platform.is_lead_byte, folders);
    Outcome refusal = OUTCOME_NOT_WAV;
    if (!read_recording(file_source(held.input.file()), options.debug_flag, platform.processors, &recording,
                        &refusal)) {
        held.input.close();  // the input first, then every buffer obtained so far, then the box
        held.release_all();
        if (refusal != OUTCOME_NO_MEMORY) return report_input_error(show, refusal, in_path);
        return report_error(show, OUTCOME_NO_MEMORY, PatternValue::of(static_cast<long long>(recording.requested)));
    }
    const WaveFormat& format = recording.format;
    const uint32_t frame_count = recording.frame_count;
    const LevelScan& scan = recording.scan;

    // Segments decoded at the same time, or workers making the decoder's masks ahead of it; they
    // change no byte of the outcome.
    DecodeThreads threads;
    threads.workers = decode_workers_for(frame_count, platform.processors);
    threads.segments = decode_segments_for(frame_count, platform.processors);
    // With the trace, two segments are slower than one walk with its worker (on 512 MiB, 0.124 s
    // against 0.114 s; three take 0.087 s).
    if (options.debug_flag && threads.segments < 3) threads.segments = 1;
    threads.memory = recording.memory;

    CasImage image;
    image.storage = recording.cas.bytes();
    DebugTrace trace;
    trace.bytes = recording.trace.bytes();
    trace.min_level = scan.range.min_level;
    trace.max_level = scan.range.max_level;
    BoxAnalysis analysis;
    analysis.recording = &recording;
    analysis.image = &image;
    analysis.trace = options.debug_flag ? &trace : nullptr;
    analysis.threads = threads;
    analysis.out_path = &out_path;
    analysis.platform = &platform;
    // A heap that runs out in the analysis ends the run as a buffer that cannot be had does: what
    // the analysis built goes, then the input, then every buffer, then the box.
    if (!analyse_within_memory(analyse_for_box, &analysis)) {
        analysis.tape = FileReport();
        analysis.verdict = std::string();
        held.input.close();
        held.release_all();
        return report_error(show, OUTCOME_NO_MEMORY, PatternValue::of(static_cast<long long>(recording.requested)));
    }
    const DecodeResult decoded = analysis.tape.scan.result;
    if (!decoded.leader_found) return report_input_error(show, OUTCOME_NO_LEADER, in_path);
    std::string& verdict = analysis.verdict;

    recording.data.release();

    const FileIdentity input_identity = identify_open_file(held.input.file());
    // From here on a stop is held until the outputs are finished or removed: no temporary is left
    // behind and no final name is left with part of a file.
    StopWatch stops(platform);
    stops.hold();
    if (options.debug_flag) {
        // A recording that is itself the debug.wav of the current folder, or any file there of that
        // name that is not a trace korvel wrote, is never overwritten. A
        // trace too long for a RIFF file's sizes, or one that cannot be created or written, is
        // skipped: the earlier debug.wav, if any, stays as it was.
        // The box says which, after its other lines.
        VerdictLine no_trace = VERDICT_NO_TRACE_NOT_WRITTEN;
        bool trace_written = false;
        if (!debug_wav_fits(frame_count)) {
            no_trace = VERDICT_NO_TRACE_TOO_LONG;
        } else if (same_file(input_identity, identify_path(DEBUG_WAV_NAME))) {
            no_trace = VERDICT_NO_TRACE_IS_INPUT;
        } else if (is_regular_file(DEBUG_WAV_NAME) && !is_korvel_trace(DEBUG_WAV_NAME)) {
            // Any other file there named debug.wav is a recording too, unless korvel wrote it.
            no_trace = VERDICT_NO_TRACE_IS_RECORDING;
        } else {
            OpenOutput debug_wav;
            if (debug_wav.open(DEBUG_WAV_NAME)) {
                const bool written = write_debug_wav(trace, frame_count, format.sample_rate, debug_wav.file(),
                                                     stops.check(DEBUG_WAV_NAME));
                if (written && stops.stop() == 0) trace_written = debug_wav.finish();
                else debug_wav.abandon();
            } else {
                no_trace = VERDICT_NO_TRACE_NOT_CREATED;
            }
        }
        if (!trace_written) verdict += verdict_line_text(no_trace);
        recording.trace.release();
        if (const int stop = stops.stop()) {
            stops.release(false);  // the process ends here, before any final name is touched
            return stopped_status(stop);
        }
    }

    // A recording is never overwritten: neither the input itself, however it is named, nor any
    // other recording the output name leads to, of any container (shell/output_guard.h).
    const bool output_is_recording = same_file(input_identity, identify_path(out_path)) || is_recording(out_path);
    CasWriteResult written = CAS_NOT_CREATED;
    if (!output_is_recording) {
        OpenOutput cas;
        if (cas.open(out_path)) {
            written = write_cas_file(image, cas.file(), stops.check(out_path.c_str())) ? CAS_WRITTEN : CAS_NOT_WRITTEN;
            // A stop while the image was written: the image is not in place, which the run reports.
            if (stops.stop() != 0) written = CAS_NOT_WRITTEN;
            if (written == CAS_WRITTEN && !cas.finish()) written = CAS_NOT_WRITTEN;
            if (written != CAS_WRITTEN) cas.abandon();
        }
    }
    if (output_is_recording || written != CAS_WRITTEN) {
        held.input.close();
        const Outcome outcome = output_is_recording          ? OUTCOME_OUTPUT_IS_RECORDING
                                : written == CAS_NOT_CREATED ? OUTCOME_OUTPUT_NOT_CREATED
                                                             : OUTCOME_OUTPUT_NOT_WRITTEN;
        const int stop = stops.stop();
        if (stop != 0 && outcome != OUTCOME_OUTPUT_NOT_WRITTEN) {
            stops.release(false);
            return stopped_status(stop);
        }
        const int code = report_error(show, outcome, PatternValue::of(out_path));
        stops.release(true);
        return code;
    }
    stops.release(false);  // the image is in place; a stop that comes now ends the run quietly

    const PatternValue values[4] = {
        PatternValue::of(scan.range.min_level),
        PatternValue::of(scan.range.max_level),
        PatternValue::of(static_cast<int16_t>(decoded.programs_found)),
        PatternValue::of(static_cast<int32_t>(image.length)),
    };
    return report_outcome(show, OUTCOME_COMPLETE,
                          fill_pattern(outcome_row(OUTCOME_COMPLETE).text, values, 4) + verdict);
}

}  // namespace korvel
