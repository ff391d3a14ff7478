// The Windows program: a GUI-subsystem program (no console window) whose boxes are message boxes.
// The command line is taken whole from GetCommandLineA and cut the way the C start-up code would
// cut it, so a name dropped on the icon arrives exactly as Explorer wrote it.
#include <windows.h>

#include <string>

#include "command_line.h"
#include "processors.h"
#include "run.h"
#include "stops.h"

namespace {

bool lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

void show_message_box(const std::string& text, const std::string& title, unsigned style) {
    MessageBoxA(NULL, text.c_str(), title.c_str(), style);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const char* line = GetCommandLineA();
    korvel::RunPlatform platform;
    platform.show_box = show_message_box;
    platform.is_lead_byte = lead_byte;
    platform.processors = korvel::usable_processors();
    // Ctrl-C or Ctrl-Break on the console it was started from, while the outputs are written,
    // ends the run without a part of a file under a final name (shell/stops.h).
    korvel::install_stop_handlers();
    platform.hold_stops = korvel::hold_stops;
    platform.held_stop = korvel::held_stop;
    platform.release_stops = korvel::release_stops;
    return korvel::run_korvel(korvel::command_tail(line ? line : "", lead_byte), platform);
}
