// Per-element arithmetic of the four kernels, written once for the device
// kernels (KORVU_Kernel.cu) and the host backend (host/KORVU_Kernel_host.cpp).
//
// The fused multiply-adds are explicit fma calls; everything else is plain
// IEEE double arithmetic, evaluated in the order written (the build forbids
// contraction and fast-math), so both builds give the same bits wherever the
// sine and cosine agree.
#ifndef KORVU_KERNEL_ELEMENTS_H
#define KORVU_KERNEL_ELEMENTS_H

#include <cmath>

#if defined(__CUDACC__)
#define KORVU_HD __host__ __device__
#else
#define KORVU_HD
#endif

namespace korvu {

// Phase and sinc argument of one macro-particle's far field at the reduced
// observation angle (thetaX, thetaY), with the field parameter block
// p0 = hatZ, p1 = hatZ/2, p2 = hatC/2:
//   u = thetaX - x/p0, v = thetaY - y/p0,  phi = p1 (u^2 + v^2),
//   nu = (p2 - eta/2) + ((u - x')^2 + (v - y')^2)/4.
struct FarFieldArguments {
    double phi;
    double nu;
};

KORVU_HD inline FarFieldArguments farFieldArguments(double thetaX, double thetaY, double p0, double p1, double p2,
                                                     double x, double xAngle, double y, double yAngle,
                                                     double energy) {
    const double u = thetaX - x / p0;
    const double v = thetaY - y / p0;
    const double q = fma(u, u, v * v);
    const double phi = p1 * q;
    const double a = u - xAngle;
    const double b = v - yAngle;
    const double r = fma(a, a, b * b);
    const double nu = fma(0.25, r, fma(-0.5, energy, p2));
    return FarFieldArguments{phi, nu};
}

// sinc(nu) given sin(nu); exactly 1 at nu == 0 (either sign).
KORVU_HD inline double sincAmplitude(double nu, double sinNu) { return nu == 0.0 ? 1.0 : sinNu / nu; }

// Field of one macro-particle: sinc(nu) e^{i phi}.
KORVU_HD inline void farFieldElement(double thetaX, double thetaY, double p0, double p1, double p2, double x,
                                     double xAngle, double y, double yAngle, double energy, double& fieldReal,
                                     double& fieldImag) {
    const FarFieldArguments g = farFieldArguments(thetaX, thetaY, p0, p1, p2, x, xAngle, y, yAngle, energy);
    const double s = sincAmplitude(g.nu, sin(g.nu));
    fieldReal = s * cos(g.phi);
    fieldImag = s * sin(g.phi);
}

// Cross term E1 conj(E2) and intensities |E1|^2, |E2|^2 from E1 = a + ib,
// E2 = c + id.
struct CoherenceTerms {
    double crossReal;
    double crossImag;
    double intensity1;
    double intensity2;
};

KORVU_HD inline CoherenceTerms coherenceElement(double a, double b, double c, double d) {
    CoherenceTerms t;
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
