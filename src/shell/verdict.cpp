/*
 * Turns the analysis of a recording into the sentences of the summary box, and into a shorter form
 * for one recording among several. The report's programs are walked entry by entry: entry_at
 * groups the records of a data file, and its end is where the next step starts, so counts and
 * numbering treat such a file as one. Leaders that never reached a sync byte come from the scan's
 * own list and are handled after the programs. Each sentence is a pattern from the outcomes tables
 * filled with an array of values, and the functions here keep no state between calls.
 */
#include "verdict.h"

#include "outcomes.h"
#include "../rescue/ladder.h"

namespace korvel {

namespace {

// The time of program k's first damage: where the recording shows it, "" when unknown.
std::string damage_time(const FileReport& file, size_t k, const Problem& damage) {
    std::string time = time_of_problem(file, k, damage);
    // A negative from_frame means no known place, and the test must come before the cast, which
    // would turn -1 into 4294967295 and give a time far past the tape.
    if (time.empty() && damage.from_frame >= 0)
        time = format_time(static_cast<uint32_t>(damage.from_frame), file.format.sample_rate);
    return time;
}

// Unlike line below, adds no line feed, so that short_verdict can join its pieces into one running
// line.
std::string piece(RecordingsLine which, const PatternValue* values, size_t count) {
    return fill_pattern(recordings_line(which), values, count);
}

// The line feed goes in front, so lines can be appended one after another and the text ends
// without a trailing one.
std::string line(VerdictLine which, const PatternValue* values, size_t count) {
    return "\n" + fill_pattern(verdict_line(which), values, count);
}

// Takes the states in turn, unknown first, then uncertain, then damaged; what is left gets an
// intact line. The values carry no names, so their order in each array has to suit the pattern
// they are passed with.
std::string program_line(const FileReport& file, size_t k) {
    const ProgramReport& p = file.programs[k];
    const long long number = static_cast<long long>(p.number);
    if (p.state == STATE_UNKNOWN) {
        const PatternValue values[2] = {PatternValue::of(number), PatternValue::of(static_cast<long long>(p.length))};
        return line(p.length == 1 ? VERDICT_UNKNOWN_BYTE : VERDICT_UNKNOWN, values, 2);
    }
    if (p.state == STATE_UNCERTAIN) {
        const PatternValue values[5] = {PatternValue::of(number), PatternValue::of(std::string(type_name(p.type))),
                                        PatternValue::of(p.name), PatternValue::of(uncertain_time(file, p)),
                                        PatternValue::of(uncertain_text(p))};
        return line(VERDICT_UNCERTAIN_AT, values, 5);
    }
    const Problem* damage = p.state == STATE_DAMAGED ? first_damage(p) : nullptr;
    if (!damage) {
        const std::string doubtful = doubtful_text(file, p);
        const PatternValue values[4] = {PatternValue::of(number), PatternValue::of(std::string(type_name(p.type))),
                                        PatternValue::of(p.name), PatternValue::of(doubtful)};
        // The pattern and the count are chosen by the same test: the fourth value, the doubt, is
        // passed only with the pattern that shows it.
        return line(doubtful.empty() ? VERDICT_INTACT : VERDICT_INTACT_DOUBTFUL, values, doubtful.empty() ? 3 : 4);
    }
    const std::string time = damage_time(file, k, *damage);
    const PatternValue values[5] = {PatternValue::of(number), PatternValue::of(std::string(type_name(p.type))),
                                    PatternValue::of(p.name), PatternValue::of(time),
                                    PatternValue::of(few_words(damage->text))};
    if (time.empty()) {
        // Leaves out values[3], the empty time, so the damage words move from fifth place to
        // fourth.
        const PatternValue untimed[4] = {values[0], values[1], values[2], values[4]};
        return line(VERDICT_DAMAGED, untimed, 4);
    }
    return line(VERDICT_DAMAGED_AT, values, 5);
}

// What the box tells of as one: a program, or every record of a data file (the programs from
// `first` up to `end`, which share its number); its state as korvel-list's line gives it (a data
// file damaged when a record is, else uncertain when one is) and the program whose problem it
// shows.
struct Entry {
    size_t first = 0;
    // One past the last record, so end - first is the number of records: first 2 and end 5 make 3.
    size_t end = 0;
    ProgramState state = STATE_INTACT;
    // An index into file.programs, as first and end are, not an offset from first.
    size_t told = 0;
};

// k must be a valid index and the start of an entry, which callers ensure by starting at 0 and
// going on from the returned end. For a BASIC program, a data file of two records and a SYSTEM
// program, the entries start at 0, 1 and 3. Starting inside a data file would count only its
// remaining records.
Entry entry_at(const FileReport& file, size_t k) {
    Entry e;
    e.first = k;
    e.end = k + 1;
    e.state = file.programs[k].state;
    e.told = k;
    if (file.programs[k].type != TYPE_DATA) return e;
    e.end = data_file_end(file.programs, k);
    e.state = data_file_state(file.programs, k, e.end, &e.told);
    return e;
}

// A data file's line: its number, its records, and the first damaged (else uncertain) record.
std::string data_file_line(const FileReport& file, const Entry& e) {
    const long long records = static_cast<long long>(e.end - e.first);
    const PatternValue count = PatternValue::of(records);
    const ProgramReport& told = file.programs[e.told];
    const PatternValue number = PatternValue::of(static_cast<long long>(told.number));
    // The record count is worded first, singular or plural, and the finished words then serve as
    // one value of the outer pattern.
    const PatternValue which =
        PatternValue::of(records == 1 ? fill_pattern(verdict_line(VERDICT_DATA_ONE_RECORD), nullptr, 0)
                                      : fill_pattern(verdict_line(VERDICT_DATA_RECORDS), &count, 1));
    const PatternValue record = PatternValue::of(static_cast<long long>(told.data_record.record));
    if (e.state == STATE_UNCERTAIN) {
        const PatternValue values[3] = {number, which, record};
        return line(VERDICT_DATA_UNCERTAIN, values, 3);
    }
    const Problem* damage = e.state == STATE_DAMAGED ? first_damage(told) : nullptr;
    if (!damage) {
        const PatternValue values[2] = {number, which};
        return line(VERDICT_DATA_INTACT, values, 2);
    }
    const std::string time = damage_time(file, e.told, *damage);
    const PatternValue words = PatternValue::of(few_words(damage->text));
    if (time.empty()) {
        const PatternValue values[4] = {number, which, record, words};
        return line(VERDICT_DATA_DAMAGED, values, 4);
    }
    // The time goes in third place, ahead of the record, whereas the untimed line has the record
    // third.
    const PatternValue values[5] = {number, which, PatternValue::of(time), record, words};
    return line(VERDICT_DATA_DAMAGED_AT, values, 5);
}

std::string entry_line(const FileReport& file, const Entry& e) {
    return file.programs[e.first].type == TYPE_DATA ? data_file_line(file, e) : program_line(file, e.first);
}

// The programs as the box and korvel-list number them: a data file is one.
size_t entry_count(const FileReport& file) {
    size_t count = 0;
    for (size_t k = 0; k < file.programs.size(); k = entry_at(file, k).end) ++count;
    return count;
}

}  // namespace

TimesWanted verdict_times() {
    TimesWanted wanted;
    // The box shows one damage per entry, so the times of later ones are not asked for. The limit
    // is the constant that caps the lines in verdict_text; the two belong together.
    wanted.first_damage_only = true;
    wanted.programs = VERDICT_PROGRAM_LINES;
    return wanted;
}

std::string few_words(const std::string& text) {
    // With no such character find_first_of gives npos and substr keeps the whole text. "Bad
    // checksum (block 3)" is cut to "Bad checksum " and then loses its trailing space.
    const size_t end = text.find_first_of(",;(");
    std::string words = text.substr(0, end);
    while (!words.empty() && words.back() == ' ') words.pop_back();
    return words;
}

// Stricter than the states alone: an intact program with a doubtful text, a leader without sync or
// a report with no programs each make it false.
bool came_through_intact(const FileReport& file) {
    for (const ProgramReport& p : file.programs) {
        if (p.state != STATE_INTACT || !doubtful_text(file, p).empty()) return false;
    }
    for (const ProgramTimes& t : file.scan.programs) {
        if (!t.synced) return false;
    }
    return !file.programs.empty();
}

std::string short_verdict(const FileReport& file) {
    const size_t programs = entry_count(file);
    long long damaged = 0, unknown = 0, uncertain = 0, lone = 0;
    Entry first;
    for (size_t k = 0; k < file.programs.size();) {
        const Entry e = entry_at(file, k);
        // The count goes up only for a damaged entry, and comparing its old value with 0 keeps the
        // first such entry for the name and time below.
        if (e.state == STATE_DAMAGED && damaged++ == 0) first = e;
        if (e.state == STATE_UNKNOWN) ++unknown;
        if (e.state == STATE_UNCERTAIN) ++uncertain;
        k = e.end;
    }
    for (const ProgramTimes& t : file.scan.programs) lone += t.synced ? 0 : 1;

    const PatternValue count = PatternValue::of(static_cast<long long>(programs));
    std::string text =
        programs == 1 ? piece(RECORDINGS_ONE_PROGRAM, nullptr, 0) : piece(RECORDINGS_PROGRAMS, &count, 1);
    // Must precede the counts below, which add only what went wrong. A tape whose one blemish is a
    // doubtful text gets neither: its verdict is just the number of programs.
    if (came_through_intact(file))
        return text + piece(programs == 1 ? RECORDINGS_ONE_INTACT : RECORDINGS_ALL_INTACT, nullptr, 0);
    if (damaged > 0) {
        const ProgramReport& p = file.programs[first.told];
        std::string name = p.name;
        // True of an empty name as well as one of blanks only; the program's number then stands in
        // for it.
        if (name.find_first_not_of(' ') == std::string::npos) {
            const PatternValue number = PatternValue::of(static_cast<long long>(p.number));
            name = piece(RECORDINGS_UNNAMED, &number, 1);
        }
        const Problem* damage = first_damage(p);
        const std::string time = damage ? damage_time(file, first.told, *damage) : "";
        const PatternValue values[3] = {PatternValue::of(damaged), PatternValue::of(name), PatternValue::of(time)};
        text += piece(time.empty() ? RECORDINGS_DAMAGED : RECORDINGS_DAMAGED_AT, values, time.empty() ? 2 : 3);
    }
    if (uncertain > 0) {
        const PatternValue value = PatternValue::of(uncertain);
        text += piece(RECORDINGS_UNCERTAIN, &value, 1);
    }
    if (unknown > 0) {
        const PatternValue value = PatternValue::of(unknown);
        text += piece(RECORDINGS_UNKNOWN, &value, 1);
    }
    if (lone > 0) {
        const PatternValue value = PatternValue::of(lone);
        text += lone == 1 ? piece(RECORDINGS_NO_PROGRAM, nullptr, 0) : piece(RECORDINGS_NO_PROGRAMS, &value, 1);
    }
    return text;
}

std::string verdict_line_text(VerdictLine which) { return line(which, nullptr, 0); }

std::string low_speed_text(const FileReport& report, const std::string& file) {
    std::string text;
    const long long bauds[2] = {500, 250};
    for (int k = 0; k < 2; ++k) {
        long long n = 0;
        // j is the first record of a data file, so that record's speed decides for the whole file,
        // which adds 1 to n however many records it has.
        for (size_t j = 0; j < report.programs.size(); j = entry_at(report, j).end)
            n += speed_baud(report.programs[j].section.speed) == bauds[k] ? 1 : 0;
        if (n == 0) continue;
        if (n == 1) {
            const PatternValue values[2] = {PatternValue::of(bauds[k]), PatternValue::of(file)};
            text += line(VERDICT_LOW_SPEED_ONE, values, 2);
        } else {
            const PatternValue values[3] = {PatternValue::of(bauds[k]), PatternValue::of(n), PatternValue::of(file)};
            text += line(VERDICT_LOW_SPEED_TAPE, values, 3);
        }
    }
    // Each line already starts with a line feed, so one more in front makes the blank line. With
    // two programs at 500 baud and one at 250, the plural line for 500 comes first, then the
    // singular one for 250.
    return text.empty() ? text : "\n" + text;
}

std::string rescue_line_text(const FileReport& file) {
    // A late sync byte alone makes needs_rescue true of a tape whose every program came through:
    // the box has said so, and asks for nothing more.
    if (came_through_intact(file) || !needs_rescue(file)) return "";
    const PatternValue path = PatternValue::of(file.path);
    return line(VERDICT_RESCUE, &path, 1);
}

std::string verdict_text(const FileReport& file, const std::string& out_path) {
    std::string text = "\n";
    const PatternValue path = PatternValue::of(out_path);
    text += line(VERDICT_WRITTEN, &path, 1);
    // total counts every entry and every leader without sync, lines only those shown. Were the
    // limit 10, a tape with 12 entries and 1 such leader would show 10 lines and report 3 more.
    size_t lines = 0, total = 0;
    for (size_t k = 0; k < file.programs.size();) {
        const Entry e = entry_at(file, k);
        // The increment sits in the condition so that entries past the limit are still counted.
        if (++total <= VERDICT_PROGRAM_LINES) {
            text += entry_line(file, e);
            ++lines;
        }
        k = e.end;
    }
    for (const ProgramTimes& t : file.scan.programs) {
        if (t.synced) continue;
        if (++total > VERDICT_PROGRAM_LINES) continue;
        // The number carries on from the entries: after 3 programs, the first leader without sync
        // is number 4.
        const PatternValue values[2] = {PatternValue::of(static_cast<long long>(total)),
                                        PatternValue::of(format_time(t.leader_frame, file.format.sample_rate))};
        text += line(VERDICT_NO_PROGRAM, values, 2);
        ++lines;
    }
    if (total > lines) {
        const PatternValue values[2] = {PatternValue::of(static_cast<long long>(total - lines)), path};
        text += line(VERDICT_MORE, values, 2);
    }
    if (came_through_intact(file)) text += line(VERDICT_ALL_INTACT, nullptr, 0);
    // A rate exactly at the limit gets no line.
    if (file.format.sample_rate > VERDICT_RATE_LIMIT) {
        const PatternValue rate = PatternValue::of(static_cast<long long>(file.format.sample_rate));
        text += line(VERDICT_RATE_TOO_HIGH, &rate, 1);
    }
    return text;
}

}  // namespace korvel
