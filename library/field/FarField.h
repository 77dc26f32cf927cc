// The far field of one macro-particle and the coherence element of two
// fields: the one definition of the per-element arithmetic, used by the
// device kernels (device/cuda/KORVU_Kernel.cu), the scalar host backend and,
// instantiated with a four-lane vector type, the vectorised host backend
// (device/host/KernelSimd_avx2.cpp). The engine's separable form
// (engine/) is checked against it.
//
// The fused multiply-adds are explicit fma calls; everything else is plain
// IEEE double arithmetic, evaluated in the order written (the build forbids
// contraction and fast-math), so every backend gives the same bits wherever
// its sine and cosine agree.
//
// Real is double or a vector type with the arithmetic operators and the
// functions fma, sin, sinCos and oneWhereZero found by argument-dependent lookup.
#ifndef KORVU_FIELD_FAR_FIELD_H
#define KORVU_FIELD_FAR_FIELD_H

#include <cmath>

#include "device/Portability.h"

namespace korvu {

// The scalar forms of the operations the generic code needs besides + - * /.
KORVU_HD inline void sinCos(double a, double& s, double& c) {
    s = sin(a);
    c = cos(a);
}
// 1 where nu == 0 (either sign), otherwise the quotient (of sin(nu) by nu).
KORVU_HD inline double oneWhereZero(double nu, double quotient) { return nu == 0.0 ? 1.0 : quotient; }

// Phase and sinc argument of one macro-particle's far field at the reduced
// observation angle (thetaX, thetaY), with the field parameter block
// p0 = hatZ, p1 = hatZ/2, p2 = hatC/2:
//   u = thetaX - x/p0, v = thetaY - y/p0,  phi = p1 (u^2 + v^2),
//   nu = (p2 - eta/2) + ((u - x')^2 + (v - y')^2)/4.
template <typename Real>
struct FarFieldArgumentsOf {
    Real phi;
    Real nu;
};
using FarFieldArguments = FarFieldArgumentsOf<double>;

template <typename Real>
KORVU_HD inline FarFieldArgumentsOf<Real> farFieldArguments(Real thetaX, Real thetaY, Real p0, Real p1, Real p2,
                                                             Real x, Real xAngle, Real y, Real yAngle, Real energy) {
    const Real u = thetaX - x / p0;
    const Real v = thetaY - y / p0;
    const Real q = fma(u, u, v * v);
    const Real phi = p1 * q;
    const Real a = u - xAngle;
    const Real b = v - yAngle;
    const Real r = fma(a, a, b * b);
    const Real nu = fma(Real(0.25), r, fma(Real(-0.5), energy, p2));
    return FarFieldArgumentsOf<Real>{phi, nu};
}

// sinc(nu) given sin(nu); exactly 1 at nu == 0 (either sign).
template <typename Real>
KORVU_HD inline Real sincAmplitude(Real nu, Real sinNu) {
    return oneWhereZero(nu, sinNu / nu);
}

// Field of one macro-particle: sinc(nu) e^{i phi}.
template <typename Real>
KORVU_HD inline void farFieldElement(Real thetaX, Real thetaY, Real p0, Real p1, Real p2, Real x, Real xAngle, Real y,
                                     Real yAngle, Real energy, Real& fieldReal, Real& fieldImag) {
    const FarFieldArgumentsOf<Real> g = farFieldArguments(thetaX, thetaY, p0, p1, p2, x, xAngle, y, yAngle, energy);
    const Real s = sincAmplitude(g.nu, sin(g.nu));
    Real sinPhi, cosPhi;
    sinCos(g.phi, sinPhi, cosPhi);
    fieldReal = s * cosPhi;
    fieldImag = s * sinPhi;
}

// Cross term E1 conj(E2) and intensities |E1|^2, |E2|^2 from E1 = a + ib,
// E2 = c + id.
template <typename Real>
struct CoherenceTermsOf {
    Real crossReal;
    Real crossImag;
    Real intensity1;
    Real intensity2;
};
using CoherenceTerms = CoherenceTermsOf<double>;

template <typename Real>
KORVU_HD inline CoherenceTermsOf<Real> coherenceElement(Real a, Real b, Real c, Real d) {
    CoherenceTermsOf<Real> t;
    t.crossReal = fma(a, c, b * d);
    t.crossImag = fma(c, b, -(d * a));
    t.intensity1 = fma(a, a, b * b);
    t.intensity2 = fma(c, c, d * d);
    return t;
}

// |Sr + i Si| / sqrt(S1 S2).
KORVU_HD inline double modulusSDC(double sumCrossReal, double sumCrossImag, double sumIntensity1,
                                  double sumIntensity2) {
    const double m = sqrt(fma(sumCrossReal, sumCrossReal, sumCrossImag * sumCrossImag));
    const double w = sqrt(sumIntensity1 * sumIntensity2);
    return m / w;
}

}  // namespace korvu

#endif
