// Choice between the AVX2 ranges (KernelSimd_avx2.cpp) and the scalar
// per-element loops, by a run-time check of the CPU, so a binary moved to an
// older machine falls back to the scalar loops.
#include "device/host/KernelSimd.h"

#include "common/CpuFeatures.h"
#include <variant>

#include "field/FarField.h"

namespace korvu::host {

#if defined(KORVU_HOST_SIMD)
void farFieldRangeAvx2(const FarFieldBuffers& b, std::int64_t first, std::int64_t last);
void farFieldPairRangeAvx2(const FarFieldPairBuffers& b, std::int64_t first, std::int64_t last);
void coherenceRangeAvx2(double* a, double* b, double* c, double* d, std::int64_t first, std::int64_t last);
void pairTermsRangeAvx2(const double* a, const double* b, const double* c, const double* d, double* const out[5],
                        std::int64_t count);
#endif

namespace {

bool useAvx2() {
#if defined(KORVU_HOST_SIMD)
    return cpuHasAvx2();
#else
    return false;
#endif
}

}  // namespace

void farFieldRangeScalar(const FarFieldBuffers& b, std::int64_t first, std::int64_t last) {
    std::visit(
        [&](const auto& field) {
            for (std::int64_t i = first; i < last; ++i)
                fieldElement(field, b.thetaX, b.thetaY, b.p0, b.p1, b.p2, b.x[i], b.xAngle[i], b.y[i], b.yAngle[i],
                             b.energy[i], b.fieldReal[i], b.fieldImag[i]);
        },
        b.field);
}

void farFieldPairRangeScalar(const FarFieldPairBuffers& b, std::int64_t first, std::int64_t last) {
    std::visit(
        [&](const auto& field) {
            for (std::int64_t i = first; i < last; ++i)
                fieldElementPair(field, b.thetaX1, b.thetaY1, b.thetaX2, b.thetaY2, b.p0, b.p1, b.p2, b.x[i],
                                 b.xAngle[i], b.y[i], b.yAngle[i], b.energy[i], b.fieldReal1[i], b.fieldImag1[i],
                                 b.fieldReal2[i], b.fieldImag2[i]);
        },
        b.field);
}

void coherenceRangeScalar(double* a, double* b, double* c, double* d, std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) {
        const CoherenceTerms t = coherenceElement(a[i], b[i], c[i], d[i]);
        a[i] = t.crossReal;
        b[i] = t.crossImag;
        c[i] = t.intensity1;
        d[i] = t.intensity2;
    }
}

void pairTermsRangeScalar(const double* a, const double* b, const double* c, const double* d, double* const out[5],
                          std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) {
        const CoherenceTerms t = coherenceElement(a[i], b[i], c[i], d[i]);
        out[0][i] = t.crossReal;
        out[1][i] = t.crossImag;
        out[2][i] = t.intensity1;
        out[3][i] = t.intensity2;
        if (out[4] != nullptr) out[4][i] = coherenceElement(c[i], d[i], a[i], b[i]).crossImag;
    }
}

void farFieldRange(const FarFieldBuffers& b, std::int64_t first, std::int64_t last) {
#if defined(KORVU_HOST_SIMD)
    if (useAvx2()) return farFieldRangeAvx2(b, first, last);
#endif
    farFieldRangeScalar(b, first, last);
}

void farFieldPairRange(const FarFieldPairBuffers& b, std::int64_t first, std::int64_t last) {
#if defined(KORVU_HOST_SIMD)
    if (useAvx2()) return farFieldPairRangeAvx2(b, first, last);
#endif
    farFieldPairRangeScalar(b, first, last);
}

void coherenceRange(double* a, double* b, double* c, double* d, std::int64_t first, std::int64_t last) {
#if defined(KORVU_HOST_SIMD)
    if (useAvx2()) return coherenceRangeAvx2(a, b, c, d, first, last);
#endif
    coherenceRangeScalar(a, b, c, d, first, last);
}

void pairTermsRange(const double* a, const double* b, const double* c, const double* d, double* const out[5],
                    std::int64_t count) {
#if defined(KORVU_HOST_SIMD)
    if (useAvx2()) return pairTermsRangeAvx2(a, b, c, d, out, count);
#endif
    pairTermsRangeScalar(a, b, c, d, out, 0, count);
}

int simdLanes() { return useAvx2() ? 4 : 1; }

const char* simdName() { return useAvx2() ? "AVX2+FMA (SLEEF u10)" : "scalar"; }

}  // namespace korvu::host
