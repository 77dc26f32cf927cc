// The one portability header: what lets the same source be compiled by g++
// for the host and by nvcc for the device.
//   KORVU_HD      a function callable on the host and on the device
//                 (common/HostDevice.h, for the layers below device/);
//   KORVU_GLOBAL  a kernel entry point (a plain host function in the host build).
#ifndef KORVU_DEVICE_PORTABILITY_H
#define KORVU_DEVICE_PORTABILITY_H

#include "common/HostDevice.h"

#if defined(KORVU_CUDA) && defined(__CUDACC__)
#define KORVU_GLOBAL __global__
#else
#define KORVU_GLOBAL
#endif

// Option combinations that cannot work, refused at compile time.
#if defined(KORVU_CUDA) && defined(KORVU_HOST_ENGINE)
#error "the host engine (KORVU_HOST_ENGINE) is a host-build backend; the CUDA build runs the per-pair steps"
#endif
#if defined(KORVU_CUDA) && defined(KORVU_HOST_SIMD)
#error "KORVU_HOST_SIMD selects host SIMD code and cannot be set in the CUDA build"
#endif

// Code between KORVU_TARGET_AVX2_BEGIN and KORVU_TARGET_AVX2_END is compiled
// for AVX2 with FMA; the rest of the file is not. Only code reached after a
// run-time check of the CPU (cpuHasAvx2) may live there, and only functions
// of that file: standard headers are included before the region, so no
// shared inline function is ever emitted with AVX2 instructions.
#if defined(__clang__)
#define KORVU_TARGET_AVX2_BEGIN \
    _Pragma("clang attribute push (__attribute__((target(\"avx2,fma\"))), apply_to = function)")
#define KORVU_TARGET_AVX2_END _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define KORVU_TARGET_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma\")")
#define KORVU_TARGET_AVX2_END _Pragma("GCC pop_options")
#endif

// The same for AVX-512 (foundation and double-word instructions, with AVX2
// and FMA): entered only after cpuHasAvx512().
#if defined(__clang__)
#define KORVU_TARGET_AVX512_BEGIN                                                                      \
    _Pragma("clang attribute push (__attribute__((target(\"avx512f,avx512dq,avx2,fma\"))), apply_to = function)")
#define KORVU_TARGET_AVX512_END _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define KORVU_TARGET_AVX512_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512dq,avx2,fma\")")
#define KORVU_TARGET_AVX512_END _Pragma("GCC pop_options")
#endif

#endif
