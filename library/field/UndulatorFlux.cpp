#include "field/UndulatorFlux.h"

#include <vector>

#include "field/PlanarFactor.h"

namespace korvu {

double undulatorBesselFactor(double K, int harmonic) {
    const double h = harmonic;
    const double D = 1.0 + K * K / 2.0;
    const double x = h * K * K / (4.0 * D);
    const int n = (harmonic + 1) / 2;
    std::vector<double> J(static_cast<std::size_t>(n) + 1);
    besselSequence(x, n, J.data());
    const double difference = J[static_cast<std::size_t>(n - 1)] - J[static_cast<std::size_t>(n)];
    return (h * h) * (K * K) / (D * D) * (difference * difference);
}

double centralConeFactor(double K, int harmonic) {
    return (1.0 + K * K / 2.0) * undulatorBesselFactor(K, harmonic) / harmonic;
}

double onAxisFluxDensity(double gamma, double K, std::int32_t periods, int harmonic, double current) {
    const double N = periods;
    // photons/s/rad^2 in the bandwidth, then per mrad^2.
    const double perSteradian =
        kFineStructure * (N * N) * (gamma * gamma) * kFluxBandwidth * (current / kElementaryCharge);
    return perSteradian * 1e-6 * undulatorBesselFactor(K, harmonic);
}

}  // namespace korvu
