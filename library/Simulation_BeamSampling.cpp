// Random beam: 32-bit linear congruential generator, Box-Muller normals
// (cosine branch only), five draws per macro-particle in component order.
#include <cmath>
#include <cstdint>
#include <iostream>

#include "KORVU_Class.h"

namespace {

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

}  // namespace

double Simulation::uniformRandom(std::uint32_t* state) { return uniformStep(*state); }

double Simulation::gaussianRandom(std::uint32_t* state1, std::uint32_t* state2, double mean, double sigma) {
    return normalDraw(*state1, *state2, mean, sigma, pi);
}

void Simulation::fillPhaseSpace() {
    std::cout << " Filling phase space ... " << std::flush;
    // The loop works on copies of the states and fields, so that the draws of
    // neighbouring particles can overlap; the sequence of draws is unchanged.
    std::uint32_t first = seed1;
    std::uint32_t second = seed2;
    double* const x = hostPhaseSpace[0];
    double* const xp = hostPhaseSpace[1];
    double* const y = hostPhaseSpace[2];
    double* const yp = hostPhaseSpace[3];
    double* const delta = hostPhaseSpace[4];
    const double sx = sigmaX, sxp = sigmaXp, sy = sigmaY, syp = sigmaYp, se = energySpread;
    const double transverse = scalingTransverse, angular = scalingAngular, energy = scalingEnergy;
    const double p = pi;
    for (std::int32_t i = 0; i < nmc; ++i) {
        x[i] = normalDraw(first, second, 0.0, sx, p) / transverse;
        xp[i] = normalDraw(first, second, 0.0, sxp, p) / angular;
        y[i] = normalDraw(first, second, 0.0, sy, p) / transverse;
        yp[i] = normalDraw(first, second, 0.0, syp, p) / angular;
        delta[i] = normalDraw(first, second, 0.0, se, p) * energy;
    }
    seed1 = first;
    seed2 = second;
    std::cout << "done" << std::endl;
}
