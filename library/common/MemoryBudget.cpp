#include "common/MemoryBudget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "common/Error.h"

namespace korvu {

namespace {

// A value in kB from /proc/meminfo, or -1.
double meminfoBytes(const char* key) {
    std::ifstream in("/proc/meminfo");
    std::string name;
    double value;
    std::string unit;
    while (in >> name >> value >> unit)
        if (name == key) return value * 1024.0;
    return -1.0;
}

// A number from a control-group file ("max" or absent: -1).
double cgroupNumber(const char* path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max") return -1.0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' ? value : -1.0;
}

}  // namespace

std::size_t availableMemory() {
    double available = std::numeric_limits<double>::infinity();
    const double memory = meminfoBytes("MemAvailable:");
    const double swap = meminfoBytes("SwapFree:");
    if (memory >= 0.0) available = memory + (swap > 0.0 ? swap : 0.0);
    const double limit = cgroupNumber("/sys/fs/cgroup/memory.max");
    const double usage = cgroupNumber("/sys/fs/cgroup/memory.current");
    if (limit >= 0.0 && usage >= 0.0 && limit - usage < available) available = limit > usage ? limit - usage : 0.0;
    // An address-space limit of the process counts too (less what it maps already).
    struct rlimit addressSpace;
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) {
        std::ifstream statm("/proc/self/statm");
        double pages = 0.0;
        statm >> pages;
        const double mapped = pages * static_cast<double>(sysconf(_SC_PAGESIZE));
        const double room = static_cast<double>(addressSpace.rlim_cur) - mapped;
        if (room < available) available = room > 0.0 ? room : 0.0;
    }
    const double largest = static_cast<double>(std::numeric_limits<std::size_t>::max());
    return available >= largest ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(available);
}

void requireMemory(double bytes, const std::string& what) {
    if (!(bytes <= static_cast<double>(availableMemory()))) throw Error("Unable to allocate " + what);
}

}  // namespace korvu
