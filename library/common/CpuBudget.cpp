#include "common/CpuBudget.h"

#include <cmath>
#include <fstream>
#include <string>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace korvu {

namespace {

int readQuota() {
    double quota = -1.0, period = -1.0;
    {
        std::ifstream v2("/sys/fs/cgroup/cpu.max");
        std::string q;
        if (v2 >> q >> period && q != "max") quota = std::stod(q);
    }
    if (quota <= 0.0) {
        std::ifstream q("/sys/fs/cgroup/cpu/cpu.cfs_quota_us"), p("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
        if (!(q >> quota) || !(p >> period)) quota = -1.0;
    }
    if (quota <= 0.0 || period <= 0.0) return 0;
    return static_cast<int>(std::ceil(quota / period));
}

}  // namespace

int cpuQuota() {
    static const int quota = readQuota();
    return quota;
}

int hostThreads() {
    int threads = 1;
#ifdef _OPENMP
    threads = omp_get_max_threads();
#endif
    const int quota = cpuQuota();
    return quota > 0 && quota < threads ? quota : threads;
}

}  // namespace korvu
