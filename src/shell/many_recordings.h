// Several recordings named at once (`korvel *.wav`, a folder's worth dropped on the icon): each
// converted on its own by the rules of one, one after the other, and one box at the end with a
// line for each.
#pragma once

#include <string>

#include "command_line.h"

namespace korvel {

struct RunPlatform;

// Whether the command line names several recordings: two names or more, and the second, as typed,
// names an existing recording (shell/output_guard.h: named .wav, or of any audio container; the
// output a run of one refuses to write) other than the first.
// A second name without an extension, or the first recording named again, keeps the rules of
// one recording.
bool names_several_recordings(const RunOptions& options, LeadByteTest is_lead_byte);

// Converts every name of the tail (read to its end) as the only name of a run of its own, each
// holding its buffers only while it runs, and shows one box for all of them. Returns the highest
// of the recordings' exit codes.
int run_recordings(const std::string& tail, const RunPlatform& platform);

}  // namespace korvel
