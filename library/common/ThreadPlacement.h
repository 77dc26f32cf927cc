// A one-time nudge for the threads of the parallel loops. The kernel may start
// a new thread on a CPU that is already busy (this machine's scheduler packs
// virtual CPUs) and spread the threads only tens of milliseconds later; until
// then every short parallel loop waits for the threads that share a CPU. The
// first time a thread runs a parallel loop it moves itself to its own CPU of
// the process's affinity mask (the n-th allowed CPU for team thread n) and
// gives the whole mask back at once: nothing stays bound, the scheduler is
// free to move it again, and a mask of fewer CPUs than threads only wraps.
#ifndef KORVU_COMMON_THREAD_PLACEMENT_H
#define KORVU_COMMON_THREAD_PLACEMENT_H

namespace korvu {

// For the calling thread, team thread `index`: once per thread, no effect after.
void spreadThreadOnce(int index);

}  // namespace korvu

#endif
