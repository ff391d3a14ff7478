// Fuzzes the command line and the file names: command_tail, parse_command_line,
// tail_from_arguments, split_path, join_path, input_path and output_path.
//
// Input: one byte of options, then text. Bit 0 of the first byte selects a double-byte code page
// (lead bytes 0x81-0x9F and 0xE0-0xFC) instead of a single-byte one. The text is taken as a whole
// command line, as a tail and as a name; split at its NUL bytes it also gives up to four separate
// arguments for the way back through tail_from_arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "shell/paths.h"

namespace {

using korvel::LeadByteTest;
using korvel::PathParts;
using korvel::RunOptions;

bool double_byte_lead(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

[[noreturn]] void fail(const char* what, const std::string& detail) {
    fprintf(stderr, "fuzz_command_line: %s\n[", what);
    for (unsigned char c : detail) fprintf(stderr, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
    fprintf(stderr, "]\n");
    abort();
}

void check(bool holds, const char* what, const std::string& detail) {
    if (!holds) fail(what, detail);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_suffix(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The name without its extension, as split_path cuts it; valid when nothing was cut.
std::string without_ext(const PathParts& p) { return p.drive + p.dir + p.base_name; }

// Returns whether split kept every byte of `name`.
bool check_split(const std::string& name, LeadByteTest lead, PathParts* out) {
    const PathParts p = korvel::split_path(name, lead);
    *out = p;
    check(p.drive.empty() || (p.drive.size() == 2 && p.drive[1] == ':' && name.compare(0, 2, p.drive) == 0),
          "a drive that is not the name's first two bytes", name);
    check(p.dir.size() <= korvel::MAX_COMPONENT && p.base_name.size() <= korvel::MAX_COMPONENT &&
              p.ext.size() <= korvel::MAX_COMPONENT,
          "a component longer than 255 bytes", name);
    check(p.ext.empty() || p.ext[0] == '.', "an extension that does not begin with a dot", name);
    if (!lead) {
        // In a single-byte code page every slash, backslash and dot counts.
        for (char c : p.base_name + p.ext) check(!is_separator(c), "a separator after the folder part", name);
        check(p.ext.find('.', 1) == std::string::npos, "an extension with a second dot", name);
    }
    const bool whole = p.drive.size() + p.dir.size() + p.base_name.size() + p.ext.size() == name.size();
    if (whole) {
        check(p.drive + p.dir + p.base_name + p.ext == name, "the parts are not the name in order", name);
        check(p.dir.empty() || is_separator(p.dir.back()), "a folder part that does not end in a separator", name);
        check(korvel::join_path(p) == name, "join_path(split_path(name)) is not the name", name);
    } else {
        check(p.dir.size() == korvel::MAX_COMPONENT || p.base_name.size() == korvel::MAX_COMPONENT ||
                  p.ext.size() == korvel::MAX_COMPONENT,
              "bytes lost though no component reached 255", name);
        // Joined again: each part, a separator after a cut folder, a dot before an extension.
        check(korvel::join_path(p).size() <= 2 + 3 * korvel::MAX_COMPONENT + 1, "a joined path too long", name);
    }
    return whole;
}

void check_paths(const std::string& name, const std::string& second, LeadByteTest lead) {
    PathParts first_parts, second_parts;
    const bool first_whole = check_split(name, lead, &first_parts);
    const bool second_whole = check_split(second, lead, &second_parts);

    RunOptions one;
    one.input_name = name;
    one.name_count = 1;
    const std::string in = korvel::input_path(one, lead);
    const std::string out = korvel::output_path(one, lead);
    check(has_suffix(out, ".cas"), "an output path without .cas", name);
    check(first_parts.ext.empty() ? has_suffix(in, ".wav") : has_suffix(in, first_parts.ext),
          "an input path without its extension", name);
    if (first_whole) {
        check(in == (first_parts.ext.empty() ? name + ".wav" : name), "the input path is not the name", name);
        check(out == without_ext(first_parts) + ".cas", "the output path is not the name with .cas", name);
    }

    RunOptions two = one;
    two.output_name = second;
    two.name_count = 2;
    check(korvel::input_path(two, lead) == in, "the second name changed the input path", name);
    const std::string out2 = korvel::output_path(two, lead);
    const bool second_is_folder =
        !second_parts.dir.empty() && second_parts.base_name.empty() && second_parts.ext.empty();
    if (second_whole && second_is_folder) {
        check(out2 == second + first_parts.base_name + ".cas", "the output path is not the default name in the folder",
              second);
    } else if (second_whole) {
        check(out2 == (second_parts.ext.empty() ? second + ".cas" : second), "the output path is not the second name",
              second);
    }
}

void check_parse(const std::string& tail) {
    const RunOptions o = korvel::parse_command_line(tail);
    check(o.name_count >= 0 && o.name_count <= 3, "name_count outside 0..3", tail);
    if (o.name_count >= 1) check(tail.find(o.input_name) != std::string::npos, "an input name not in the tail", tail);
    if (o.name_count >= 2) check(tail.find(o.output_name) != std::string::npos, "an output name not in the tail", tail);
    if (o.name_count < 2) check(o.output_name.empty(), "an output name without a second name", tail);
    if (o.name_count < 1) check(o.input_name.empty(), "an input name without a name", tail);
    if (o.debug_flag) {
        const bool spelled = tail.find("-d") != std::string::npos || tail.find("-D") != std::string::npos ||
                             tail.find("/d") != std::string::npos || tail.find("/D") != std::string::npos;
        check(spelled, "the debug flag without -d or /d", tail);
    }
    const RunOptions again = korvel::parse_command_line(tail);
    check(again.name_count == o.name_count && again.input_name == o.input_name && again.output_name == o.output_name &&
              again.debug_flag == o.debug_flag,
          "two parses of one tail differ", tail);
}

// An argument that comes back unchanged through tail_from_arguments and parse_command_line: no
// double quote, not an option word (one that begins with a hyphen; a slash begins a path), and,
// as the first, no leading control character (start-up takes those for the blanks after the
// program's name).
bool survives(const std::string& arg, bool first) {
    if (arg.find('"') != std::string::npos) return false;
    if (!arg.empty() && arg[0] == '-') return false;
    if (first && !arg.empty()) {
        const unsigned char c = static_cast<unsigned char>(arg[0]);
        if (c >= 1 && c < 32 && c != '\t') return false;
    }
    return true;
}

void check_round_trip(const std::string& text) {
    std::vector<std::string> args;
    size_t start = 0;
    while (args.size() < 4) {
        const size_t end = text.find('\0', start);
        args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (!survives(args[i], i == 0)) return;
    }
    std::vector<const char*> argv = {"korvel"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    const std::string tail = korvel::tail_from_arguments(static_cast<int>(argv.size()), argv.data());
    const RunOptions o = korvel::parse_command_line(tail);
    const int expected = static_cast<int>(args.size() < 3 ? args.size() : 3);
    check(o.name_count == expected, "arguments lost on the way through the tail", tail);
    check(o.input_name == args[0], "the first argument changed on the way through the tail", tail);
    if (args.size() >= 2) {
        check(o.output_name == args[1], "the second argument changed on the way through the tail", tail);
    }
    check(!o.debug_flag, "the debug flag from arguments without an option word", tail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const LeadByteTest lead = (data[0] & 1) ? double_byte_lead : nullptr;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string tail = korvel::command_tail(text, lead);
    check(tail.size() <= text.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
          "a tail that is not the end of the line", text);
    if (!tail.empty()) {
        const unsigned char c = static_cast<unsigned char>(tail[0]);
        check(c == 0 || c > 32, "a tail that begins with a blank or control character", text);
    }
    check_parse(tail);
    check_parse(text);

    // The text as a name, and its two halves as first and second name.
    check_paths(text, text.substr(text.size() / 2), lead);
    const RunOptions o = korvel::parse_command_line(tail);
    if (o.name_count >= 2) check_paths(o.input_name, o.output_name, lead);

    check_round_trip(text);
    return 0;
}
