// The on-axis spectral angular flux density of a planar undulator's odd
// harmonic h, from one electron's field, in absolute units:
//
//   d2F/dOmega = alpha N^2 gamma^2 (dw/w) (I/e) F_h(K)   [photons/s/rad^2 in dw/w]
//   F_h(K) = h^2 K^2 / (1 + K^2/2)^2 [J_{(h-1)/2}(x) - J_{(h+1)/2}(x)]^2,
//   x = h K^2 / (4 (1 + K^2/2)),
//
// with the bandwidth dw/w = 1e-3 and the solid angle in mrad^2, so
// alpha gamma^2 1e-3 / e 1e-6 = 1.744e14 E[GeV]^2 (docs/physics.md, "Absolute
// units"). The Bessel values are those of the planar field model
// (besselSequence, field/PlanarFactor.h).
#ifndef KORVU_FIELD_UNDULATOR_FLUX_H
#define KORVU_FIELD_UNDULATOR_FLUX_H

#include <cstdint>

namespace korvu {

constexpr double kFineStructure = 7.2973525693e-3;         // alpha
constexpr double kElementaryCharge = 1.602176634e-19;      // C
constexpr double kFluxBandwidth = 1e-3;                    // 0.1 % bandwidth

// F_h(K) as above (h odd and >= 1; 0 at K == 0).
double undulatorBesselFactor(double K, int harmonic);

// Q_h(K) = (1 + K^2/2) F_h(K) / h, the factor of the central cone's flux
// (pi/2) alpha N (dw/w) (I/e) Q_h(K).
double centralConeFactor(double K, int harmonic);

// d2F/dOmega on axis in photons/s/0.1%bw/mrad^2 for a current in A.
double onAxisFluxDensity(double gamma, double K, std::int32_t periods, int harmonic, double current);

}  // namespace korvu

#endif
