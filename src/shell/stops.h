// The edge between the system's ways of stopping a program (SIGINT, SIGTERM, SIGHUP; Ctrl-C and
// Ctrl-Break on a Windows console) and a run. A stop that comes while the run has no output file
// on disk ends the process at once, as it would have without korvel's handler; one that comes
// while outputs are being written is held, so that run control can remove its temporaries first.
// The one piece of state is a lock-free atomic, the only global of the program: a handler has
// nowhere else to leave a note.
#pragma once

namespace korvel {

// Catches the stops; on Linux also ignores SIGXFSZ, so that a write past a file-size limit
// fails (and is reported) the way a write to a full disk does instead of killing the process.
void install_stop_handlers();

// Puts back the system's handling of the stops (for tests that install the handlers).
void remove_stop_handlers();

// The hooks of a RunPlatform (their user data unused). hold_stops: from now on a stop is held.
// held_stop: the stop being held (a signal number, or 1 on Windows), 0 for none. release_stops:
// no longer held; a held stop that the run has not reported ends the process now, with the
// status it would have had.
void hold_stops(void* user_data);
int held_stop(void* user_data);
void release_stops(void* user_data, bool reported);

}  // namespace korvel
