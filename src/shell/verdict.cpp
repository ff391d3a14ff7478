#include "verdict.h"

#include "outcomes.h"

namespace korvel {

namespace {

const Problem* first_damage(const ProgramReport& p) {
    for (const Problem& problem : p.problems) {
        if (problem.damage) return &problem;
    }
    return nullptr;
}

std::string line(VerdictLine which, const PatternValue* values, size_t count) {
    return "\n" + fill_pattern(verdict_line(which), values, count);
}

std::string program_line(const FileReport& file, size_t k) {
    const ProgramReport& p = file.programs[k];
    const long long number = static_cast<long long>(k) + 1;
    if (p.state == STATE_UNKNOWN) {
        const PatternValue values[2] = {PatternValue::of(number), PatternValue::of(static_cast<long long>(p.length))};
        return line(p.length == 1 ? VERDICT_UNKNOWN_BYTE : VERDICT_UNKNOWN, values, 2);
    }
    const Problem* damage = p.state == STATE_DAMAGED ? first_damage(p) : nullptr;
    if (!damage) {
        const PatternValue values[3] = {PatternValue::of(number), PatternValue::of(std::string(type_name(p.type))),
                                        PatternValue::of(p.name)};
        return line(VERDICT_INTACT, values, 3);
    }
    std::string time = time_of_problem(file, k, *damage);
    if (time.empty() && damage->from_frame >= 0)
        time = format_time(static_cast<uint32_t>(damage->from_frame), file.format.sample_rate);
    const PatternValue values[5] = {PatternValue::of(number), PatternValue::of(std::string(type_name(p.type))),
                                    PatternValue::of(p.name), PatternValue::of(time),
                                    PatternValue::of(few_words(damage->text))};
    if (time.empty()) {
        const PatternValue untimed[4] = {values[0], values[1], values[2], values[4]};
        return line(VERDICT_DAMAGED, untimed, 4);
    }
    return line(VERDICT_DAMAGED_AT, values, 5);
}

}  // namespace

void add_verdict_times(FileReport* file, const unsigned char* data, const FrameLayout& layout,
                       const TimingWindows& windows) {
    for (size_t k = 0; k < file->programs.size() && k < VERDICT_PROGRAM_LINES; ++k) {
        const ProgramReport& p = file->programs[k];
        if (p.state != STATE_DAMAGED || !first_damage(p)) continue;
        const Problem& damage = *first_damage(p);
        const ProgramTimes* t = times_for(*file, k);
        if (damage.byte < 0 || (damage.at_cut && t && t->synced)) continue;
        add_byte_times(file, k, data, layout, windows);
    }
}

std::string few_words(const std::string& text) {
    const size_t end = text.find_first_of(",;(");
    std::string words = text.substr(0, end);
    while (!words.empty() && words.back() == ' ') words.pop_back();
    return words;
}

std::string verdict_line_text(VerdictLine which) { return line(which, nullptr, 0); }

std::string verdict_text(const FileReport& file, const std::string& out_path) {
    std::string text = "\n";
    const PatternValue path = PatternValue::of(out_path);
    text += line(VERDICT_WRITTEN, &path, 1);
    size_t lines = 0, total = 0;
    bool all_intact = !file.programs.empty();
    for (size_t k = 0; k < file.programs.size(); ++k) {
        all_intact = all_intact && file.programs[k].state == STATE_INTACT;
        if (++total <= VERDICT_PROGRAM_LINES) {
            text += program_line(file, k);
            ++lines;
        }
    }
    for (const ProgramTimes& t : file.scan.programs) {
        if (t.synced) continue;
        all_intact = false;
        if (++total > VERDICT_PROGRAM_LINES) continue;
        const PatternValue values[2] = {PatternValue::of(static_cast<long long>(total)),
                                        PatternValue::of(format_time(t.leader_frame, file.format.sample_rate))};
        text += line(VERDICT_NO_PROGRAM, values, 2);
        ++lines;
    }
    if (total > lines) {
        const PatternValue values[2] = {PatternValue::of(static_cast<long long>(total - lines)), path};
        text += line(VERDICT_MORE, values, 2);
    }
    if (all_intact) text += line(VERDICT_ALL_INTACT, nullptr, 0);
    if (file.format.sample_rate > VERDICT_RATE_LIMIT) {
        const PatternValue rate = PatternValue::of(static_cast<long long>(file.format.sample_rate));
        text += line(VERDICT_RATE_TOO_HIGH, &rate, 1);
    }
    return text;
}

}  // namespace korvel
