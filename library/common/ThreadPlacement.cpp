#include "common/ThreadPlacement.h"

#include <sched.h>

namespace korvu {

void spreadThreadOnce(int index) {
    thread_local bool spread = false;
    if (spread) return;
    spread = true;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    if (count < 2 || index < 0) return;
    int wanted = index % count, cpu = -1;
    for (int c = 0; c < CPU_SETSIZE && cpu < 0; ++c)
        if (CPU_ISSET(c, &allowed) && wanted-- == 0) cpu = c;
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Moving there happens when the single-CPU mask is set; the full mask
    // right after only lets the scheduler move the thread on later.
    if (sched_setaffinity(0, sizeof one, &one) == 0) sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace korvu
