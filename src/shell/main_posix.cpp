// The console program: arguments become the command-line tail, every box is written to the
// console (the title on one line, then the text and a line feed; plain boxes to standard output,
// error boxes to standard error), and the run's result is the exit code.
#include <cstdio>
#include <string>

#include "run.h"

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
    return korvel::run_korvel(korvel::tail_from_arguments(argc, argv), platform);
}
