// What the running CPU can execute, checked once at run time: code compiled
// for AVX2 with FMA (KORVU_TARGET_AVX2_BEGIN) is only entered when this says yes.
#ifndef KORVU_COMMON_CPU_FEATURES_H
#define KORVU_COMMON_CPU_FEATURES_H

namespace korvu {

inline bool cpuHasAvx2() {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__CUDA_ARCH__)
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported;
#else
    return false;
#endif
}

}  // namespace korvu

#endif
