// How many threads the host work may use: OpenMP's count (which follows
// OMP_NUM_THREADS and the CPUs of the process's affinity mask), capped by the
// CPU quota of the process's control group (cgroup v2 cpu.max or v1
// cpu.cfs_quota_us / cpu.cfs_period_us), rounded up. A container limited to
// two CPUs of a large machine then runs two threads, not one per core it
// cannot use.
#ifndef KORVU_COMMON_CPU_BUDGET_H
#define KORVU_COMMON_CPU_BUDGET_H

namespace korvu {

// The CPUs of the control group's quota (0: no quota), read once.
int cpuQuota();

// The threads of a parallel loop for the current OpenMP setting.
int hostThreads();

}  // namespace korvu

#endif
