// korvel-list on POSIX systems: a console program whose shell has expanded the wildcards; the
// buffers on huge-page boundaries, as korvel's.
#include <string>
#include <vector>

#include "list/list_run.h"
#include "shell/big_blocks_posix.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    korvel::MemoryHooks memory;
    memory.allocate = korvel::allocate_buffer;  // given back with free
    return korvel::run_list_program(args, memory);
}
