#include "many_recordings.h"

#include <vector>

#include "file_identity.h"
#include "output_guard.h"
#include "paths.h"
#include "run.h"
#include "verdict.h"

namespace korvel {

namespace {

// What the run of one recording showed and what came through it.
struct OneRun {
    std::string text;    // the box's text
    bool shown = false;  // a box was shown
    bool analysed = false;
    std::string verdict;  // in short, once analysed
    bool intact = false;  // every program came through intact
};

void note_analysis(void* analysis_data, const FileReport& tape) {
    OneRun* run = static_cast<OneRun*>(analysis_data);
    run->analysed = true;
    run->verdict = short_verdict(tape);
    run->intact = came_through_intact(tape);
}

// The platform's stops, handed through to a run of one, noting a stop held while it wrote (the
// platform's release ends the process, unless the run reported it in its box): the recordings
// after it are then not converted.
struct Stops {
    const RunPlatform* platform = nullptr;
    bool stopped = false;
};

void hold(void* data) {
    const RunPlatform& p = *static_cast<Stops*>(data)->platform;
    if (p.hold_stops) p.hold_stops(p.stop_data);
}

int held(void* data) {
    const RunPlatform& p = *static_cast<Stops*>(data)->platform;
    return p.held_stop ? p.held_stop(p.stop_data) : 0;
}

void release(void* data, bool reported) {
    Stops* stops = static_cast<Stops*>(data);
    if (held(data) != 0) stops->stopped = true;
    const RunPlatform& p = *stops->platform;
    if (p.release_stops) p.release_stops(p.stop_data, reported);
}

void writing(void* data, const char* final_path) {
    const RunPlatform& p = *static_cast<Stops*>(data)->platform;
    if (p.writing_piece) p.writing_piece(p.stop_data, final_path);
}

// The outcome's text on one line, the input path first.
std::string one_line(const std::string& in_path, const std::string& text) {
    std::string rest =
        text.compare(0, in_path.size() + 1, in_path + "\n") == 0 ? text.substr(in_path.size() + 1) : text;
    std::string flat;
    char before = 0;
    for (char c : rest) {
        // A blank line of the box (before an added line) is one break on the line too.
        if (c == '\n' && before != '\n') flat += recordings_line(RECORDINGS_LINE_BREAK);
        else if (c != '\n') flat += c;
        before = c;
    }
    return flat;
}

struct Line {
    std::string text;
    bool notable = false;  // not converted, or something did not come through intact
};

}  // namespace

bool names_several_recordings(const RunOptions& options, LeadByteTest is_lead_byte) {
    if (options.name_count < 2) return false;
    // The second name as typed: the file it names as the output is the one it names as a
    // recording (it has an extension), and that is not the first recording named again.
    RunOptions second;
    second.input_name = options.output_name;
    second.name_count = 1;
    const std::string second_path = input_path(second, is_lead_byte);
    if (second_path != output_path(options, is_lead_byte) || !is_recording(second_path)) return false;
    return !same_file(identify_path(input_path(options, is_lead_byte)), identify_path(second_path));
}

int run_recordings(const std::string& tail, const RunPlatform& platform) {
    bool debug_flag = false;
    const std::vector<std::string> names = parse_every_name(tail, &debug_flag);

    Stops stops;
    stops.platform = &platform;
    std::vector<Line> lines;
    int code = EXIT_OK;
    long long converted = 0;
    for (const std::string& name : names) {
        if (stops.stopped) break;
        // A recording by the rules of one name; the trace is not kept (debug.wav holds one).
        RunOptions one;
        one.input_name = name;
        one.name_count = 1;
        const std::string in_path = input_path(one, platform.is_lead_byte);

        OneRun run;
        RunPlatform each = platform;
        each.show_box = [&run](const std::string& text, const std::string&, unsigned) { run.text = text; };
        each.analysed = note_analysis;
        each.analysis_data = &run;
        each.hold_stops = hold;
        each.held_stop = held;
        each.release_stops = release;
        each.writing_piece = writing;
        each.stop_data = &stops;
        const int result = run_conversion(one, in_path, each);
        if (result > code) code = result;

        Line line;
        const bool done = result == EXIT_OK && run.analysed;
        const PatternValue values[2] = {PatternValue::of(in_path),
                                        PatternValue::of(done ? run.verdict : one_line(in_path, run.text))};
        line.text = fill_pattern(recordings_line(RECORDINGS_LINE), values, 2);
        line.notable = !done || !run.intact;
        converted += done ? 1 : 0;
        lines.push_back(line);
    }

    // The lines in the order named; past RECORDINGS_SHOWN the intact ones are left out first, so
    // that no failure or damage is hidden behind "... N more".
    size_t notable = 0;
    for (const Line& l : lines) notable += l.notable ? 1 : 0;
    const size_t plain_room = notable < RECORDINGS_SHOWN ? RECORDINGS_SHOWN - notable : 0;
    size_t shown_notable = 0, shown_plain = 0;
    std::string body;
    for (const Line& l : lines) {
        size_t& shown = l.notable ? shown_notable : shown_plain;
        if (shown >= (l.notable ? RECORDINGS_SHOWN : plain_room)) continue;
        ++shown;
        body += "\n" + l.text;
    }
    const size_t hidden = lines.size() - shown_notable - shown_plain;
    if (hidden > 0) {
        const PatternValue value = PatternValue::of(static_cast<long long>(hidden));
        body += "\n" + fill_pattern(recordings_line(RECORDINGS_MORE), &value, 1);
    }
    if (stops.stopped) {
        const PatternValue value = PatternValue::of(static_cast<long long>(names.size() - lines.size()));
        body += "\n" + fill_pattern(recordings_line(RECORDINGS_STOPPED), &value, 1);
    }
    if (debug_flag) body += "\n" + std::string(recordings_line(RECORDINGS_NO_TRACE));

    const bool all = converted == static_cast<long long>(names.size());
    const Outcome outcome = all ? OUTCOME_RECORDINGS_CONVERTED : OUTCOME_RECORDINGS_NOT_CONVERTED;
    const PatternValue counts[2] = {PatternValue::of(converted),
                                    PatternValue::of(static_cast<long long>(names.size()))};
    const int shown_code =
        report_outcome(platform.show_box, outcome, fill_pattern(outcome_row(outcome).text, counts, 2) + "\n" + body);
    return all ? shown_code : code;
}

}  // namespace korvel
