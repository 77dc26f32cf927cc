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
// functions fma, sin, sinCos and oneWhereZero found by argument-dependent
// lookup; the planar field also needs fabs, fmin, floor and tableValue.
#ifndef KORVU_FIELD_FAR_FIELD_H
#define KORVU_FIELD_FAR_FIELD_H

#include <cmath>

#include "common/HostDevice.h"

namespace korvu {

// The scalar forms of the operations the generic code needs besides + - * /.
KORVU_HD inline void sinCos(double a, double& s, double& c) {
    s = sin(a);
    c = cos(a);
}
// 1 where nu == 0 (either sign), otherwise the quotient (of sin(nu) by nu).
KORVU_HD inline double oneWhereZero(double nu, double quotient) { return nu == 0.0 ? 1.0 : quotient; }

// One value of the table of the planar factor: values[offset], offset an
// integer held in a double.
KORVU_HD inline double tableValue(const double* values, double offset) { return values[static_cast<int>(offset)]; }

// Phase and sinc argument of one macro-particle's far field at the reduced
// observation angle (thetaX, thetaY), with the field parameter block
// p0 = hatZ, p1 = hatZ/2, p2 = hatC/2:
//   u = thetaX - x/p0, v = thetaY - y/p0,  phi = p1 (u^2 + v^2),
//   nu = (p2 - eta/2) + ((u - x')^2 + (v - y')^2)/4,
// and the particle's relative angle (u - x', v - y') on the way.
template <typename Real>
struct FarFieldArgumentsOf {
    Real phi;
    Real nu;
    Real relativeX;  // u - x'
    Real relativeY;  // v - y'
};
using FarFieldArguments = FarFieldArgumentsOf<double>;

// What depends on the particle alone: x/p0, y/p0 and p2 - eta/2, the same
// for every observation point (a kernel with several points forms them once).
template <typename Real>
struct ParticleTermsOf {
    Real xScaled;   // x/p0
    Real yScaled;   // y/p0
    Real detuning;  // p2 - eta/2
};

template <typename Real>
KORVU_HD inline ParticleTermsOf<Real> particleTerms(Real p0, Real p2, Real x, Real y, Real energy) {
    return ParticleTermsOf<Real>{x / p0, y / p0, fma(Real(-0.5), energy, p2)};
}

// The arguments at (thetaX, thetaY) from the particle's terms and angles.
template <typename Real>
KORVU_HD inline FarFieldArgumentsOf<Real> farFieldArgumentsAt(Real thetaX, Real thetaY, Real p1,
                                                               const ParticleTermsOf<Real>& t, Real xAngle,
                                                               Real yAngle) {
    const Real u = thetaX - t.xScaled;
    const Real v = thetaY - t.yScaled;
    const Real q = fma(u, u, v * v);
    const Real phi = p1 * q;
    const Real a = u - xAngle;
    const Real b = v - yAngle;
    const Real r = fma(a, a, b * b);
    const Real nu = fma(Real(0.25), r, t.detuning);
    return FarFieldArgumentsOf<Real>{phi, nu, a, b};
}

template <typename Real>
KORVU_HD inline FarFieldArgumentsOf<Real> farFieldArguments(Real thetaX, Real thetaY, Real p0, Real p1, Real p2,
                                                             Real x, Real xAngle, Real y, Real yAngle, Real energy) {
    return farFieldArgumentsAt(thetaX, thetaY, p1, particleTerms(p0, p2, x, y, energy), xAngle, yAngle);
}

// sinc(nu) given sin(nu); exactly 1 at nu == 0 (either sign).
template <typename Real>
KORVU_HD inline Real sincAmplitude(Real nu, Real sinNu) {
    return oneWhereZero(nu, sinNu / nu);
}

// The sinc field sinc(nu) e^{i phi} from its arguments.
template <typename Real>
KORVU_HD inline void sincField(const FarFieldArgumentsOf<Real>& g, Real& fieldReal, Real& fieldImag) {
    const Real s = sincAmplitude(g.nu, sin(g.nu));
    Real sinPhi, cosPhi;
    sinCos(g.phi, sinPhi, cosPhi);
    fieldReal = s * cosPhi;
    fieldImag = s * sinPhi;
}

// Field of one macro-particle: sinc(nu) e^{i phi}.
template <typename Real>
KORVU_HD inline void farFieldElement(Real thetaX, Real thetaY, Real p0, Real p1, Real p2, Real x, Real xAngle, Real y,
                                     Real yAngle, Real energy, Real& fieldReal, Real& fieldImag) {
    sincField(farFieldArguments(thetaX, thetaY, p0, p1, p2, x, xAngle, y, yAngle, energy), fieldReal, fieldImag);
}

// The table of the planar factor A_h(X, Y) / A_h(0, 0) (field/PlanarFactor.h)
// as the element functions read it. The factor is even in X and in Y, so the
// table holds one quadrant: node (i, j), i = -1 .. lastX + 2,
// j = -1 .. lastY + 2, is the factor at |relative angle| = (|i| / toIndexX,
// |j| / toIndexY) (reduced units), at values[(j + 1) * stride + (i + 1)].
struct PlanarFactorTableView {
    const double* values;
    double toIndexX;  // reduced angle -> node index: gamma * scalingAngular * 1e-6 / step
    double toIndexY;
    double lastX;     // the last cell, where larger angles are held
    double lastY;
    double stride;    // lastX + 4
};

// The four weights of cubic Lagrange interpolation through the nodes
// -1, 0, 1, 2 at t in [0, 1]; exactly (0, 1, 0, 0) at t = 0.
template <typename Real>
KORVU_HD inline void cubicWeights(Real t, Real w[4]) {
    const Real tp1 = t + Real(1.0);
    const Real tm1 = t - Real(1.0);
    const Real tm2 = t - Real(2.0);
    w[0] = ((t * tm1) * tm2) * Real(-1.0 / 6.0);
    w[1] = ((tp1 * tm1) * tm2) * Real(0.5);
    w[2] = ((tp1 * t) * tm2) * Real(-0.5);
    w[3] = ((tp1 * t) * tm1) * Real(1.0 / 6.0);
}

// The planar factor at the relative angle (relativeX, relativeY): bicubic
// (tensor-product cubic Lagrange) interpolation of the table at the moduli of
// the angles. At a node it is the node's value exactly, so at (0, 0) exactly
// 1; beyond the table (never, for a table made for the beam) the last cell's
// value is held.
template <typename Real>
KORVU_HD inline Real planarFactor(Real relativeX, Real relativeY, const PlanarFactorTableView& t) {
    const Real xi = fmin(fabs(relativeX) * Real(t.toIndexX), Real(t.lastX));
    const Real eta = fmin(fabs(relativeY) * Real(t.toIndexY), Real(t.lastY));
    const Real i = floor(xi);
    const Real j = floor(eta);
    Real wx[4], wy[4];
    cubicWeights(xi - i, wx);
    cubicWeights(eta - j, wy);
    // Node (i - 1, j - 1 + r) is at (j + r) * stride + i.
    const Real stride(t.stride);
    Real row = fma(j, stride, i);
    Real sum = Real(0.0);
    for (int r = 0; r < 4; ++r) {
        Real s = wx[0] * tableValue(t.values, row);
        s = fma(wx[1], tableValue(t.values, row + Real(1.0)), s);
        s = fma(wx[2], tableValue(t.values, row + Real(2.0)), s);
        s = fma(wx[3], tableValue(t.values, row + Real(3.0)), s);
        sum = r == 0 ? wy[0] * s : fma(wy[r], s, sum);
        row = row + stride;
    }
    return sum;
}

// A field times a real factor.
template <typename Real>
KORVU_HD inline void applyFieldFactor(Real factor, Real& fieldReal, Real& fieldImag) {
    fieldReal = fieldReal * factor;
    fieldImag = fieldImag * factor;
}

// The planar field from its arguments: the sinc field times the planar
// factor at the particle's relative angle. Where the factor is 1 (on axis)
// the bits are those of the sinc field.
template <typename Real>
KORVU_HD inline void planarField(const FarFieldArgumentsOf<Real>& g, const PlanarFactorTableView& table,
                                 Real& fieldReal, Real& fieldImag) {
    sincField(g, fieldReal, fieldImag);
    applyFieldFactor(planarFactor(g.relativeX, g.relativeY, table), fieldReal, fieldImag);
}

// Field of one macro-particle in the planar model.
template <typename Real>
KORVU_HD inline void planarFieldElement(Real thetaX, Real thetaY, Real p0, Real p1, Real p2, Real x, Real xAngle,
                                        Real y, Real yAngle, Real energy, const PlanarFactorTableView& table,
                                        Real& fieldReal, Real& fieldImag) {
    planarField(farFieldArguments(thetaX, thetaY, p0, p1, p2, x, xAngle, y, yAngle, energy), table, fieldReal,
                fieldImag);
}

// Field of one macro-particle in the model of `field`, a field functor
// (field/FieldModel.h) that forms the field from its arguments.
template <typename Field, typename Real>
KORVU_HD inline void fieldElement(const Field& field, Real thetaX, Real thetaY, Real p0, Real p1, Real p2, Real x,
                                  Real xAngle, Real y, Real yAngle, Real energy, Real& fieldReal, Real& fieldImag) {
    field(farFieldArguments(thetaX, thetaY, p0, p1, p2, x, xAngle, y, yAngle, energy), fieldReal, fieldImag);
}

// Fields of one macro-particle at two points, each fieldElement's, the
// particle's terms formed once.
template <typename Field, typename Real>
KORVU_HD inline void fieldElementPair(const Field& field, Real thetaX1, Real thetaY1, Real thetaX2, Real thetaY2,
                                      Real p0, Real p1, Real p2, Real x, Real xAngle, Real y, Real yAngle,
                                      Real energy, Real& fieldReal1, Real& fieldImag1, Real& fieldReal2,
                                      Real& fieldImag2) {
    const ParticleTermsOf<Real> t = particleTerms(p0, p2, x, y, energy);
    field(farFieldArgumentsAt(thetaX1, thetaY1, p1, t, xAngle, yAngle), fieldReal1, fieldImag1);
    field(farFieldArgumentsAt(thetaX2, thetaY2, p1, t, xAngle, yAngle), fieldReal2, fieldImag2);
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
