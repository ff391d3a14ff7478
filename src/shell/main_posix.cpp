// The console program: arguments become the command-line tail, every box is written to the
// console (the title on one line, then the text and a line feed; plain boxes to standard output,
// error boxes to standard error), and the run's result is the exit code.
#include <sched.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// A recording's buffers are hundreds of MiB, touched once each: on 2 MiB boundaries, with
// transparent huge pages asked for, they fault in a few hundred pages instead of 4 KiB ones by
// the hundred thousand. Small blocks come from malloc as they are. Either is given back with free.
void* allocate_buffer(void*, size_t size) {
    constexpr size_t HUGE_PAGE = size_t{2} << 20;
    if (size < 4 * HUGE_PAGE || size > SIZE_MAX - HUGE_PAGE) return malloc(size);
    const size_t rounded = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* block = nullptr;
    if (posix_memalign(&block, HUGE_PAGE, rounded) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
    madvise(block, rounded, MADV_HUGEPAGE);  // a hint: without it the block is used as it is
#endif
    return block;
}

// The processors this process may run on, which may be fewer than the machine has (taskset,
// a container's share); 0 when unknown.
unsigned usable_processors() {
#if defined(CPU_COUNT)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    korvel::RunPlatform platform;
    platform.show_box = show_console_box;
    platform.allocate = allocate_buffer;
    platform.processors = usable_processors();
    // Ctrl-C, a closed terminal or a shutdown while the outputs are written ends the run without
    // a part of a file under a final name (shell/stops.h).
    korvel::install_stop_handlers();
    platform.hold_stops = korvel::hold_stops;
    platform.held_stop = korvel::held_stop;
    platform.release_stops = korvel::release_stops;
    return korvel::run_korvel(korvel::tail_from_arguments(argc, argv), platform);
}
