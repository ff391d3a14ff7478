// The lines the summary box adds after its first four: the CAS file's path and, program by
// program, what came through, as korvel-list judges it.
#pragma once

#include <cstdint>
#include <string>

#include "../analysis/file_analysis.h"
#include "outcomes.h"

namespace korvel {

// The byte times the verdict shows: those of the first damage of the programs it has a line for.
TimesWanted verdict_times();

// The first problem in a few words: its text up to its first comma, semicolon or parenthesis.
std::string few_words(const std::string& text);

// The added lines, each after a line feed: a blank line, "Written to OUT", the programs' lines
// (a data file's records on one), numbered as korvel-list numbers them.
std::string verdict_text(const FileReport& file, const std::string& out_path);

// Whether the tape holds programs and every one came through intact (no leader without its
// program either).
bool came_through_intact(const FileReport& file);

// What came through in a few words, for the line of one recording among several: "3 programs,
// all intact", "2 programs, 1 damaged (S at 0:03.012)"; a data file counts as one program.
std::string short_verdict(const FileReport& file);

// What korvel adds to its box when it finds no leader in `file` (the recording's name as the box
// shows it) but the low-speed decoder found programs: a blank line, then a line for each low
// speed with its programs as analysed and numbered (a data file is one, as korvel-list lists
// it), 500 baud first. "" when there are none.
std::string low_speed_text(const FileReport& report, const std::string& file);
// The line after every other of the box, after a line feed, when a program did not come through
// intact (damaged, uncertain, unknown data) or a leader has no program, and korvel-list's rescue
// has something to read again (needs_rescue): "korvel-list --rescue --extract FOLDER FILE may
// recover it", FILE the recording's path. Empty otherwise.
std::string rescue_line_text(const FileReport& file);

// One added line with no values, after a line feed: why no debug.wav was written.
std::string verdict_line_text(VerdictLine which);

}  // namespace korvel
