#include "command_line.h"

#include <utility>

namespace korvel {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

unsigned char byte_at(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

std::string command_tail(const std::string& full_line, LeadByteTest is_lead_byte) {
    size_t i = 0;
    const size_t n = full_line.size();
    if (n > 0 && full_line[0] == '"') {
        // A quoted program name runs to the next double quote, which is skipped with it.
        i = 1;
        while (i < n && full_line[i] != '"') {
            if (is_lead_byte && is_lead_byte(byte_at(full_line, i)) && i + 1 < n) ++i;
            ++i;
        }
        if (i < n) ++i;
    } else {
        while (i < n && byte_at(full_line, i) > 32) ++i;
    }
    while (i < n && byte_at(full_line, i) >= 1 && byte_at(full_line, i) <= 32) ++i;
    return full_line.substr(i);
}

namespace {

// The parse of the tail: option words and names in order, until `max_names` names have been
// collected (0: to the end of the tail). Each name goes to `add_name`.
template <typename AddName>
bool parse_tail(const std::string& tail, int max_names, AddName add_name) {
    bool debug_flag = false;
    const size_t n = tail.size();
    size_t i = 0;
    int names = 0;
    while (i < n) {
        while (i < n && is_blank(tail[i])) ++i;
        if (i >= n) break;

        const char c = tail[i];
        if (c == '-' || c == '/') {
            char letter = (i + 1 < n) ? tail[i + 1] : '\0';
            if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
            debug_flag = (letter == 'd');
            ++i;
            while (i < n && !is_blank(tail[i])) ++i;
        } else if (c == '"') {
            const size_t start = i + 1;
            size_t end = start;
            while (end < n && tail[end] != '"') ++end;
            add_name(tail.substr(start, end - start));
            ++names;
            i = (end < n) ? end + 1 : end;
        } else {
            const size_t start = i;
            while (i < n && !is_blank(tail[i])) ++i;
            add_name(tail.substr(start, i - start));
            ++names;
            if (i < n) ++i;  // the blank that ends a bare name
        }
        if (max_names > 0 && names == max_names) break;
    }
    return debug_flag;
}

}  // namespace

RunOptions parse_command_line(const std::string& tail) {
    RunOptions options;
    std::string third_name;
    std::string* names[3] = {&options.input_name, &options.output_name, &third_name};
    options.debug_flag = parse_tail(tail, 3, [&](std::string name) { *names[options.name_count++] = std::move(name); });
    return options;
}

std::vector<std::string> parse_every_name(const std::string& tail, bool* debug_flag) {
    std::vector<std::string> names;
    const bool flag = parse_tail(tail, 0, [&](std::string name) { names.push_back(std::move(name)); });
    if (debug_flag) *debug_flag = flag;
    return names;
}

std::string tail_from_arguments(int argc, const char* const* argv) {
    std::string line = "korvel";
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        line += ' ';
        // A word that begins with a slash is an absolute path here, never an option: quoted, it
        // reaches the parse as a name. Options are the words that begin with a hyphen.
        if (arg.empty() || arg[0] == '/' || arg.find_first_of(" \t") != std::string::npos) {
            line += '"';
            line += arg;
            line += '"';
        } else {
            line += arg;
        }
    }
    return command_tail(line);
}

}  // namespace korvel
