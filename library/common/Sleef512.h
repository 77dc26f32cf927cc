// SLEEF's AVX-512 (and AVX2) functions for code compiled function by function
// for AVX-512 (KORVU_TARGET_AVX512_BEGIN). sleef.h declares them only when
// the whole file is compiled for AVX-512 (__AVX512F__), which ours is not; the
// library itself has them on every x86-64 machine. Include this instead of
// common/SleefAvx2.h, before any other inclusion of sleef.h in the file, and
// outside the AVX-512 region.
#ifndef KORVU_COMMON_SLEEF_512_H
#define KORVU_COMMON_SLEEF_512_H

#include <immintrin.h>

#if defined(KORVU_COMMON_SLEEF_AVX2_H) && !defined(__AVX512F__)
#error "common/Sleef512.h must come before common/SleefAvx2.h (sleef.h is read once)"
#endif

#if !defined(__AVX__)
#define __AVX__ 1
#define KORVU_SLEEF_AVX_DEFINED_HERE
#endif
#if !defined(__AVX512F__)
#define __AVX512F__ 1
#define KORVU_SLEEF_AVX512F_DEFINED_HERE
#endif
#include <sleef.h>
#if defined(KORVU_SLEEF_AVX512F_DEFINED_HERE)
#undef __AVX512F__
#undef KORVU_SLEEF_AVX512F_DEFINED_HERE
#endif
#if defined(KORVU_SLEEF_AVX_DEFINED_HERE)
#undef __AVX__
#undef KORVU_SLEEF_AVX_DEFINED_HERE
#endif

#endif
