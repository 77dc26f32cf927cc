// AVX2 + FMA ranges of the field and coherence kernels (compiled with
// -mavx2 -mfma only; empty otherwise). Each vector statement mirrors one
// statement of the element functions in KORVU_KernelElements.h.
#if defined(KORVU_HOST_AVX2)

#include <immintrin.h>
#include <sleef.h>

#include "../KORVU_KernelElements.h"
#include "KernelSimd.h"

namespace korvu::host {

void farFieldRangeAvx2(const FarFieldBuffers& k, std::int64_t first, std::int64_t last) {
    const __m256d thetaX = _mm256_set1_pd(k.thetaX);
    const __m256d thetaY = _mm256_set1_pd(k.thetaY);
    const __m256d p0 = _mm256_set1_pd(k.p0);
    const __m256d p1 = _mm256_set1_pd(k.p1);
    const __m256d p2 = _mm256_set1_pd(k.p2);
    const __m256d quarter = _mm256_set1_pd(0.25);
    const __m256d minusHalf = _mm256_set1_pd(-0.5);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    std::int64_t i = first;
    for (; i + 4 <= last; i += 4) {
        const __m256d x = _mm256_loadu_pd(k.x + i);
        const __m256d xAngle = _mm256_loadu_pd(k.xAngle + i);
        const __m256d y = _mm256_loadu_pd(k.y + i);
        const __m256d yAngle = _mm256_loadu_pd(k.yAngle + i);
        const __m256d energy = _mm256_loadu_pd(k.energy + i);
        // farFieldArguments
        const __m256d u = _mm256_sub_pd(thetaX, _mm256_div_pd(x, p0));
        const __m256d v = _mm256_sub_pd(thetaY, _mm256_div_pd(y, p0));
        const __m256d q = _mm256_fmadd_pd(u, u, _mm256_mul_pd(v, v));
        const __m256d phi = _mm256_mul_pd(p1, q);
        const __m256d a = _mm256_sub_pd(u, xAngle);
        const __m256d b = _mm256_sub_pd(v, yAngle);
        const __m256d r = _mm256_fmadd_pd(a, a, _mm256_mul_pd(b, b));
        const __m256d nu = _mm256_fmadd_pd(quarter, r, _mm256_fmadd_pd(minusHalf, energy, p2));
        // sincAmplitude: 1 where nu is zero of either sign (the quotient 0/0
        // of those lanes is discarded).
        const __m256d sinNu = Sleef_sind4_u10avx2(nu);
        const __m256d nuIsZero = _mm256_cmp_pd(nu, zero, _CMP_EQ_OQ);
        const __m256d s = _mm256_blendv_pd(_mm256_div_pd(sinNu, nu), one, nuIsZero);
        // s e^{i phi}
        const Sleef___m256d_2 sinCosPhi = Sleef_sincosd4_u10avx2(phi);
        _mm256_storeu_pd(k.fieldReal + i, _mm256_mul_pd(s, sinCosPhi.y));
        _mm256_storeu_pd(k.fieldImag + i, _mm256_mul_pd(s, sinCosPhi.x));
    }
    for (; i < last; ++i)
        farFieldElement(k.thetaX, k.thetaY, k.p0, k.p1, k.p2, k.x[i], k.xAngle[i], k.y[i], k.yAngle[i], k.energy[i],
                        k.fieldReal[i], k.fieldImag[i]);
}

void coherenceRangeAvx2(double* fieldOneReal, double* fieldOneImag, double* fieldTwoReal, double* fieldTwoImag,
                        std::int64_t first, std::int64_t last) {
    const __m256d signBit = _mm256_set1_pd(-0.0);
    std::int64_t i = first;
    for (; i + 4 <= last; i += 4) {
        const __m256d a = _mm256_loadu_pd(fieldOneReal + i);
        const __m256d b = _mm256_loadu_pd(fieldOneImag + i);
        const __m256d c = _mm256_loadu_pd(fieldTwoReal + i);
        const __m256d d = _mm256_loadu_pd(fieldTwoImag + i);
        _mm256_storeu_pd(fieldOneReal + i, _mm256_fmadd_pd(a, c, _mm256_mul_pd(b, d)));
        _mm256_storeu_pd(fieldOneImag + i, _mm256_fmadd_pd(c, b, _mm256_xor_pd(_mm256_mul_pd(d, a), signBit)));
        _mm256_storeu_pd(fieldTwoReal + i, _mm256_fmadd_pd(a, a, _mm256_mul_pd(b, b)));
        _mm256_storeu_pd(fieldTwoImag + i, _mm256_fmadd_pd(c, c, _mm256_mul_pd(d, d)));
    }
    for (; i < last; ++i) {
        const CoherenceTerms t = coherenceElement(fieldOneReal[i], fieldOneImag[i], fieldTwoReal[i], fieldTwoImag[i]);
        fieldOneReal[i] = t.crossReal;
        fieldOneImag[i] = t.crossImag;
        fieldTwoReal[i] = t.intensity1;
        fieldTwoImag[i] = t.intensity2;
    }
}

}  // namespace korvu::host

#endif
