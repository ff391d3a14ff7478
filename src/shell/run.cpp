#include "run.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../decoder/decoder.h"
#include "../output/cas_file.h"
#include "../output/debug_wav.h"
#include "../pipeline/pipeline.h"
#include "file_identity.h"
#include "file_source.h"
#include "many_recordings.h"
#include "output_file.h"
#include "output_guard.h"
#include "paths.h"
#include "verdict.h"

namespace korvel {

namespace {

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

// The box's lines, made once the programs are analysed (pipeline/pipeline.h), while the data are
// still held for the times of the damage they show.
struct BoxLines {
    const std::string* out_path = nullptr;
    const RunPlatform* platform = nullptr;
    std::string verdict;
};

void make_box_lines(void* data, const FileReport& tape) {
    BoxLines* lines = static_cast<BoxLines*>(data);
    lines->verdict = verdict_text(tape, *lines->out_path);
    if (lines->platform->analysed) lines->platform->analysed(lines->platform->analysis_data, tape);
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
    FolderTest folders;
    folders.is_folder = is_folder;
    folders.separator = NATIVE_SEPARATOR;
    const std::string out_path = output_path(options, platform.is_lead_byte, folders);

    // The decoding korvel-list makes, with room for the place of every leader, so that the box
    // tells the programs korvel-list reports, and their analysis as korvel-list makes it. The
    // input stays open and the buffers held when the programs are analysed or no leader is found;
    // the other outcomes that close the input close it before their box, then give back every
    // buffer. What is still held goes when `tape` does, after the box.
    InputFile input;
    Tape tape(platform.memory);
    BoxLines lines;
    lines.out_path = &out_path;
    lines.platform = &platform;
    TapeRequest request;
    request.path = in_path;
    request.input = file_input(&input);
    request.processors = platform.processors;
    request.with_trace = options.debug_flag;
    request.low_speed = LOW_LOOK_WITHOUT_LEADER;
    request.hold = true;
    request.times = verdict_times();
    request.analysed = make_box_lines;
    request.analysed_data = &lines;
    const TapeEnd end = read_tape(request, &tape);
    if (end == TAPE_NO_MEMORY)
        return report_error(show, OUTCOME_NO_MEMORY, PatternValue::of(static_cast<long long>(tape.asked)));
    if (end == TAPE_NO_LEADER) {
        // Samples wider than the reader takes, or a low-speed tape: the box says which, and what
        // to do.
        const Outcome outcome = tape_outcome(end);
        std::string text = in_path + outcome_row(outcome).text;
        if (tape.report.format.bits_per_sample > 16)
            text += "\n" + wide_samples_line(tape.report.format.bits_per_sample);
        return report_outcome(show, outcome, text + low_speed_text(tape.report, in_path));
    }
    if (end != TAPE_ANALYSED) return report_input_error(show, tape_outcome(end), in_path);
    const WaveFormat& format = tape.recording.format;
    const uint32_t frame_count = tape.recording.frame_count;
    const LevelScan& scan = tape.recording.scan;
    const CasImage& image = tape.image;
    const DebugTrace& trace = tape.trace;
    const DecodeResult decoded = tape.report.scan.result;
    std::string& verdict = lines.verdict;

    tape.recording.data.release();

    const FileIdentity input_identity = identify_open_file(input.file());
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
        tape.recording.trace.release();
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
        tape.close_input();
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
    // After every other line: what korvel-list may still recover (korvel's image stays the exact
    // decoding's).
    verdict += rescue_line_text(tape.report);
    return report_outcome(show, OUTCOME_COMPLETE,
                          fill_pattern(outcome_row(OUTCOME_COMPLETE).text, values, 4) + verdict);
}

}  // namespace korvel
