// Choice between the AVX-512 pair terms (KernelSimd_avx512.cpp), the AVX2
// ranges (KernelSimd_avx2.cpp) and the scalar per-element loops, by a
// run-time check of the CPU, so a binary moved to an older machine falls back
// to the narrower forms.
#include "device/host/KernelSimd.h"

#include "common/CpuFeatures.h"
#include "common/Error.h"
#include <atomic>
#include <variant>

#include "field/FarField.h"

namespace korvu::host {

#if defined(KORVU_HOST_SIMD)
void farFieldRangeAvx2(const FarFieldBuffers& b, std::int64_t first, std::int64_t last);
void pairTermsRangeAvx2(const PairTermsBuffers& b, std::int64_t first, std::int64_t last);
void coherenceRangeAvx2(double* a, double* b, double* c, double* d, std::int64_t first, std::int64_t last);
#endif
#if defined(KORVU_HOST_SIMD512)
void pairTermsRangeAvx512(const PairTermsBuffers& b, std::int64_t first, std::int64_t last);
#endif

namespace {

// The form a SimdFormChoice holds, or -1.
std::atomic<int> chosenForm{-1};

SimdForm widestForm() {
    static const SimdForm widest = simdFormAvailable(SimdForm::avx512) ? SimdForm::avx512
                                   : simdFormAvailable(SimdForm::avx2) ? SimdForm::avx2
                                                                       : SimdForm::scalar;
    return widest;
}

bool useAvx2() { return simdForm() != SimdForm::scalar; }

}  // namespace

bool simdFormAvailable(SimdForm form) {
    switch (form) {
    case SimdForm::scalar:
        return true;
    case SimdForm::avx2:
#if defined(KORVU_HOST_SIMD)
        return cpuHasAvx2();
#else
        return false;
#endif
    case SimdForm::avx512:
#if defined(KORVU_HOST_SIMD) && defined(KORVU_HOST_SIMD512)
        return cpuHasAvx512();
#else
        return false;
#endif
    }
    return false;
}

SimdForm simdForm() {
    const int chosen = chosenForm.load(std::memory_order_relaxed);
    return chosen >= 0 ? static_cast<SimdForm>(chosen) : widestForm();
}

SimdFormChoice::SimdFormChoice(SimdForm form) : previous_(chosenForm.load()) {
    if (!simdFormAvailable(form)) throw Error("the vector form asked for is not available on this CPU");
    chosenForm.store(static_cast<int>(form));
}

SimdFormChoice::~SimdFormChoice() { chosenForm.store(previous_); }

void farFieldRangeScalar(const FarFieldBuffers& b, std::int64_t first, std::int64_t last) {
    std::visit(
        [&](const auto& field) {
            for (std::int64_t i = first; i < last; ++i)
                fieldElement(field, b.thetaX, b.thetaY, b.p0, b.p1, b.p2, b.x[i], b.xAngle[i], b.y[i], b.yAngle[i],
                             b.energy[i], b.fieldReal[i], b.fieldImag[i]);
        },
        b.field);
}

void pairTermsRangeScalar(const PairTermsBuffers& b, std::int64_t first, std::int64_t last) {
    std::visit(
        [&](const auto& field) {
            for (std::int64_t i = first; i < last; ++i) {
                double re1, im1, re2, im2;
                fieldElementPair(field, b.thetaX1, b.thetaY1, b.thetaX2, b.thetaY2, b.p0, b.p1, b.p2, b.x[i],
                                 b.xAngle[i], b.y[i], b.yAngle[i], b.energy[i], re1, im1, re2, im2);
                const CoherenceTerms t = coherenceElement(re1, im1, re2, im2);
                b.terms[0][i] = t.crossReal;
                b.terms[1][i] = t.crossImag;
                b.terms[2][i] = t.intensity1;
                b.terms[3][i] = t.intensity2;
                if (b.terms[4] != nullptr) b.terms[4][i] = coherenceElement(re2, im2, re1, im1).crossImag;
            }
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

void farFieldRange(const FarFieldBuffers& b, std::int64_t first, std::int64_t last) {
#if defined(KORVU_HOST_SIMD)
    if (useAvx2()) return farFieldRangeAvx2(b, first, last);
#endif
    farFieldRangeScalar(b, first, last);
}

void pairTermsRange(const PairTermsBuffers& b, std::int64_t first, std::int64_t last) {
#if defined(KORVU_HOST_SIMD512)
    if (simdForm() == SimdForm::avx512) return pairTermsRangeAvx512(b, first, last);
#endif
#if defined(KORVU_HOST_SIMD)
    if (useAvx2()) return pairTermsRangeAvx2(b, first, last);
#endif
    pairTermsRangeScalar(b, first, last);
}

void coherenceRange(double* a, double* b, double* c, double* d, std::int64_t first, std::int64_t last) {
#if defined(KORVU_HOST_SIMD)
    if (useAvx2()) return coherenceRangeAvx2(a, b, c, d, first, last);
#endif
    coherenceRangeScalar(a, b, c, d, first, last);
}

int simdLanes() {
    const SimdForm form = simdForm();
    return form == SimdForm::avx512 ? 8 : form == SimdForm::avx2 ? 4 : 1;
}

const char* simdName() {
    const SimdForm form = simdForm();
    return form == SimdForm::avx512 ? "AVX-512 pair terms, AVX2+FMA fields (SLEEF u10)"
           : form == SimdForm::avx2 ? "AVX2+FMA (SLEEF u10)"
                                    : "scalar";
}

}  // namespace korvu::host
