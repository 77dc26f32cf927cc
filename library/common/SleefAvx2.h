// SLEEF's AVX2 functions for code compiled function by function for AVX2
// (KORVU_TARGET_AVX2_BEGIN). sleef.h declares them only when the whole file
// is compiled for AVX (__AVX__), which ours is not; the library itself has
// them on every x86-64 machine. Include this before any other inclusion of
// sleef.h in the file, and outside the AVX2 region.
#ifndef KORVU_COMMON_SLEEF_AVX2_H
#define KORVU_COMMON_SLEEF_AVX2_H

#include <immintrin.h>

#if !defined(__AVX__)
#define __AVX__ 1
#define KORVU_SLEEF_AVX_DEFINED_HERE
#endif
#include <sleef.h>
#if defined(KORVU_SLEEF_AVX_DEFINED_HERE)
#undef __AVX__
#undef KORVU_SLEEF_AVX_DEFINED_HERE
#endif

#endif
