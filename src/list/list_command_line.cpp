/*
 * Turns the arguments of a run into a ListOptions and holds the usage text. One pass from left to
 * right sorts each argument into a file or an option; an option with a value takes the next
 * argument too. A value or option that cannot be used ends the pass at once with its message in
 * `error`; combinations are judged only after the last argument. Nothing is printed here: run_list
 * looks at help first, then version, then error.
 */
#include "list_command_line.h"

namespace korvel {

// A const at namespace scope is private to its source file unless declared extern before; the
// header's declaration is what lets list_run.cpp link to this one.
const char* const LIST_USAGE =
    "usage: korvel-list [--json] [--basic N] [--hex N] [--rescue] FILE...\n"
    "       korvel-list --extract DIR [--speed 1500|500|250] [--rescue] FILE...\n"
    "\n"
    "Lists the programs of TRS-80 cassette tapes: CAS images (1500 or 500 baud) and\n"
    "WAV recordings at 1500, 500 and 250 baud (decoded in memory, korvel's decoder\n"
    "for 1500 baud), every program in the order of time.\n"
    "For every program: its place in the image, the framing after the sync byte,\n"
    "type, name, length, speed and state, and for a recording where it lies in time.\n"
    "\n"
    "  --json          the report as JSON: an array with one object per file\n"
    "  --basic N       list program N as BASIC text\n"
    "  --hex N         dump the bytes of program N in hex\n"
    "  -x, --extract DIR\n"
    "                  write every program as files of its own in DIR (made if\n"
    "                  missing): BASE-N-NAME.cas, and .bas and .txt (BASIC), .cmd\n"
    "                  (SYSTEM), BASE-N.cas and BASE-N.txt (a data file) or\n"
    "                  BASE-N.bin (unknown data); an existing file is never\n"
    "                  overwritten\n"
    "  --speed 1500|500|250\n"
    "                  the speed of the extracted .cas files (default: the source's;\n"
    "                  a 250-baud image holds its bytes as a 500-baud one does)\n"
    "  --rescue        a worn recording that does not come through intact read\n"
    "                  again several ways (filtered, its level followed), each\n"
    "                  program taken from the way that gives it intact; with\n"
    "                  --extract the recovered programs are written\n"
    "  --version       print the version\n"
    "\n"
    "Exit codes: 0 every program intact, 1 some program damaged, uncertain or\n"
    "unknown, or a leader without its program (or none found), 2 a file that\n"
    "cannot be read or a command line that is not usable,\n"
    "3 a file of --extract not written (one in the way, it cannot be made, or a full\n"
    "disk or a file size limit).\n";

namespace {

bool parse_number(const std::string& s, uint32_t* value) {
    // Nine digits give at most 999999999, which fits 32 bits, so the sum below cannot overflow.
    // Leading zeros count towards the nine.
    if (s.empty() || s.size() > 9) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    // 0 stands for "not given" in ListOptions, so it cannot be a program number; *value is left as
    // it was.
    if (v == 0) return false;
    *value = v;
    return true;
}

}  // namespace

ListOptions parse_list_arguments(const std::vector<std::string>& args) {
    ListOptions o;
    bool only_files = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument or a lone "-" is taken as a file name, and after "--" so is
        // everything, "--json" included.
        if (only_files || a.size() < 2 || a[0] != '-') {
            o.files.push_back(a);
        } else if (a == "--") {
            only_files = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "-h" || a == "--help") {
            // The pass goes on, so `--help --bogus` still shows the usage, while `--bogus --help`
            // returns before help is set.
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--rescue") {
            o.rescue = true;
        } else if (a == "-x" || a == "--extract") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                o.error = a + " needs a folder";
                return o;
            }
            o.extract = true;
            // The argument after the option is the folder whatever it begins with; the increment
            // keeps it from being read again as a file.
            o.extract_dir = args[++i];
        } else if (a == "--speed") {
            const std::string value = i + 1 < args.size() ? args[i + 1] : "";
            if (value != "500" && value != "1500" && value != "250") {
                o.error = "--speed needs 250, 500 or 1500";
                return o;
            }
            o.speed_given = true;
            // The test above leaves three values, so the last branch can only be 1500; a new speed
            // has to be added in both places.
            o.speed = value == "500" ? SPEED_500 : value == "250" ? SPEED_250 : SPEED_1500;
            ++i;
        } else if (a == "--basic" || a == "--hex") {
            uint32_t n = 0;
            // The bounds test comes first, so args[i + 1] is not read past the end.
            if (i + 1 >= args.size() || !parse_number(args[i + 1], &n)) {
                o.error = a + " needs a program number from 1";
                return o;
            }
            (a == "--basic" ? o.listing_program : o.hex_program) = n;
            ++i;
        } else {
            o.error = "unknown option " + a;
            return o;
        }
    }
    // Each check from here on replaces the message of the one before: `--speed 500` alone fails
    // this one and the last, and reports the last.
    if (o.files.empty() && !o.help && !o.version) o.error = "no file named";
    if (o.extract && (o.json || o.listing_program || o.hex_program))
        o.error = "--extract goes with neither --json, --basic nor --hex";
    if (o.speed_given && !o.extract) o.error = "--speed is the speed of --extract's images";
    return o;
}

}  // namespace korvel
