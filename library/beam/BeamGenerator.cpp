#include "beam/BeamGenerator.h"

#include <ctime>

namespace korvu {

BeamGenerator BeamGenerator::fromClock() { return fromSeed(static_cast<std::uint32_t>(std::time(nullptr))); }

void BeamGenerator::fill(const ElectronBeamInputs& beam, const DerivedParameters& derived, double pi,
                         double* const columns[kComponents], int count) {
    // The loop works on copies of the states and inputs, so that the draws of
    // neighbouring particles can overlap; the sequence of draws is unchanged.
    std::uint32_t first = state1_;
    std::uint32_t second = state2_;
    double* const x = columns[0];
    double* const xp = columns[1];
    double* const y = columns[2];
    double* const yp = columns[3];
    double* const delta = columns[4];
    const double sx = beam.sigmaX, sxp = beam.sigmaXp, sy = beam.sigmaY, syp = beam.sigmaYp, se = beam.energySpread;
    const double transverse = derived.scalingTransverse, angular = derived.scalingAngular;
    const double energy = derived.scalingEnergy;
    for (int i = 0; i < count; ++i) {
        x[i] = normalDraw(first, second, 0.0, sx, pi) / transverse;
        xp[i] = normalDraw(first, second, 0.0, sxp, pi) / angular;
        y[i] = normalDraw(first, second, 0.0, sy, pi) / transverse;
        yp[i] = normalDraw(first, second, 0.0, syp, pi) / angular;
        delta[i] = normalDraw(first, second, 0.0, se, pi) * energy;
    }
    state1_ = first;
    state2_ = second;
}

}  // namespace korvu
