// The random beam: a 32-bit linear congruential generator and Box-Muller
// normals (cosine branch only), five draws per macro-particle in component
// order. The generator is a value: two explicit 32-bit states.
//
// The fill runs on all cores with the bits of the one-by-one loop: the
// particles are cut into fixed chunks and each chunk starts from the exact
// states of its first particle, found by jumping ahead (afterDraws) rather
// than by drawing.
#ifndef KORVU_BEAM_BEAM_GENERATOR_H
#define KORVU_BEAM_BEAM_GENERATOR_H

#include <cmath>
#include <cstdint>

#include "beam/PhaseSpace.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu {

constexpr std::uint32_t kLcgMultiplier = 1664525u;
constexpr std::uint32_t kLcgIncrement = 1013904223u;

// One LCG step; the new state over 2^32 - 1, in [0, 1].
inline double uniformStep(std::uint32_t& state) {
    state = kLcgMultiplier * state + kLcgIncrement;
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

// The state after `steps` LCG steps, in O(log steps): the n-fold step is the
// affine map x -> A_n x + C_n (mod 2^32), formed by squaring. The LCG has the
// full period 2^32, so only `steps` mod 2^32 matters.
std::uint32_t lcgSkip(std::uint32_t state, std::uint64_t steps);

// The number of LCG steps, in [0, 2^32), that lead from `from` to `to`.
std::uint32_t lcgDistance(std::uint32_t from, std::uint32_t to);

class BeamGenerator {
public:
    // Particles per chunk of the parallel fill; the bits do not depend on it.
    static constexpr std::int64_t kFillChunk = 4096;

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

    // The generator as `draws` calls of normal() would leave it, exactly
    // (equal states and redrawn first uniforms included), in O(log) time per
    // such event: they come at most about once per 2^32 draws.
    BeamGenerator afterDraws(std::uint64_t draws) const;
    // The generator at the start of macro-particle `particle` (>= 0) of a fill begun
    // from this one: after kComponents draws per earlier particle.
    BeamGenerator at(std::int64_t particle) const {
        return afterDraws(static_cast<std::uint64_t>(particle) * kComponents);
    }

    // Draws `count` macro-particles of the Gaussian beam into the five
    // columns, in reduced units: sizes over scalingTransverse, angles over
    // scalingAngular, the energy deviation times scalingEnergy. The
    // generator moves on past them.
    void fill(const ElectronBeamInputs& beam, const DerivedParameters& derived, double pi,
              double* const columns[kComponents], int count);
    void fill(const ElectronBeamInputs& beam, const DerivedParameters& derived, PhaseSpace& phaseSpace) {
        fill(beam, derived, Constants{}.pi, phaseSpace.columns(), phaseSpace.count());
    }

    // Particles [first, last) of the fill begun from this generator, particle
    // i into columns[c][i - first]: the same bits as those particles of a
    // whole fill. The generator itself does not move (at(last) is the state
    // after them).
    void fillRange(const ElectronBeamInputs& beam, const DerivedParameters& derived, double pi,
                   double* const columns[kComponents], std::int64_t first, std::int64_t last) const;

private:
    std::uint32_t state1_;
    std::uint32_t state2_;
};

}  // namespace korvu

#endif
