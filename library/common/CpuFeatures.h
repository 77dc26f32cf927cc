// What the running CPU can execute, checked once at run time: code compiled
// for AVX2 with FMA (KORVU_TARGET_AVX2_BEGIN) is only entered when
// cpuHasAvx2() says yes, code compiled for AVX-512 (KORVU_TARGET_AVX512_BEGIN)
// only when cpuHasAvx512() does.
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

// AVX-512 foundation and double-word instructions (with AVX2 and FMA), and
// an operating system that saves the 512-bit registers (the compiler's
// check reads both).
inline bool cpuHasAvx512() {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__CUDA_ARCH__)
    static const bool supported =
        cpuHasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    return supported;
#else
    return false;
#endif
}

}  // namespace korvu

#endif
