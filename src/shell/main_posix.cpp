// The console program: arguments become the command-line tail, every box is written to the
// console (the title on one line, then the text and a line feed; plain boxes to standard output,
// error boxes to standard error), and the run's result is the exit code.
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "big_blocks_posix.h"
#include "processors.h"
#include "run.h"
#include "stops.h"

namespace {

void show_console_box(const std::string& text, const std::string& title, unsigned style) {
    FILE* stream = (style & korvel::MB_ICONERROR) ? stderr : stdout;
    fwrite(title.data(), 1, title.size(), stream);
    fputc('\n', stream);
    fwrite(text.data(), 1, text.size(), stream);
    fputc('\n', stream);
    fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    korvel::RunPlatform platform;
    platform.show_box = show_console_box;
    platform.memory.allocate = korvel::allocate_buffer;
    platform.processors = korvel::usable_processors();
    // Ctrl-C, a closed terminal or a shutdown while the outputs are written ends the run without
    // a part of a file under a final name (shell/stops.h).
    korvel::install_stop_handlers();
    platform.hold_stops = korvel::hold_stops;
    platform.held_stop = korvel::held_stop;
    platform.release_stops = korvel::release_stops;
    return korvel::run_korvel(korvel::tail_from_arguments(argc, argv), platform);
}
