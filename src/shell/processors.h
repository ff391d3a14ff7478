// The processors this process may run on, which size the threads of both programs' runs: fewer
// than the machine has under `taskset`, a container's share or a Windows affinity mask.
#pragma once

namespace korvel {

// The processors in this process's affinity; 0 when the system does not say (the threads are
// then sized for as many as the machine has).
unsigned usable_processors();

}  // namespace korvel
