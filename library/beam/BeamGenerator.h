// The random beam: a 32-bit linear congruential generator and Box-Muller
// normals (cosine branch only), five draws per macro-particle in component
// order. The generator is a value: two explicit 32-bit states.
#ifndef KORVU_BEAM_BEAM_GENERATOR_H
#define KORVU_BEAM_BEAM_GENERATOR_H

#include <cmath>
#include <cstdint>

#include "beam/PhaseSpace.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu {

// One LCG step; the new state over 2^32 - 1, in [0, 1].
inline double uniformStep(std::uint32_t& state) {
    state = 1664525u * state + 1013904223u;
    return static_cast<double>(state) / 4294967295.0;
}

// One normal value. If the states are equal the second moves on by one first;
// a first uniform of exactly 0 is drawn again; the second is drawn once.
inline double normalDraw(std::uint32_t& first, std::uint32_t& second, double mean, double sigma, double pi) {
    if (first == second) second += 1u;
    double u1 = uniformStep(first);
    while (u1 == 0.0) u1 = uniformStep(first);
    const double u2 = uniformStep(second);
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double c = std::cos((2.0 * pi) * u2);
    return sigma * (r * c) + mean;
}

class BeamGenerator {
public:
    BeamGenerator(std::uint32_t state1, std::uint32_t state2) : state1_(state1), state2_(state2) {}
    // Seeded from the calendar time in seconds, the second state one below the first.
    static BeamGenerator fromClock();
    // Seeded as fromClock would be at calendar time `seconds`.
    static BeamGenerator fromSeed(std::uint32_t seconds) { return BeamGenerator(seconds, seconds - 1u); }

    std::uint32_t state1() const { return state1_; }
    std::uint32_t state2() const { return state2_; }

    double normal(double mean, double sigma, double pi = Constants{}.pi) {
        return normalDraw(state1_, state2_, mean, sigma, pi);
    }

    // Draws `count` macro-particles of the Gaussian beam into the five
    // columns, in reduced units: sizes over scalingTransverse, angles over
    // scalingAngular, the energy deviation times scalingEnergy.
    void fill(const ElectronBeamInputs& beam, const DerivedParameters& derived, double pi,
              double* const columns[kComponents], int count);
    void fill(const ElectronBeamInputs& beam, const DerivedParameters& derived, PhaseSpace& phaseSpace) {
        fill(beam, derived, Constants{}.pi, phaseSpace.columns(), phaseSpace.count());
    }

private:
    std::uint32_t state1_;
    std::uint32_t state2_;
};

}  // namespace korvu

#endif
