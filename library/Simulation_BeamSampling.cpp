// Random beam: 32-bit linear congruential generator, Box-Muller normals
// (cosine branch only), five draws per macro-particle in component order.
#include <cmath>
#include <iostream>

#include "KORVU_Class.h"

double Simulation::uniformRandom(std::uint32_t* state) {
    *state = 1664525u * *state + 1013904223u;
    return static_cast<double>(*state) / 4294967295.0;
}

double Simulation::gaussianRandom(std::uint32_t* state1, std::uint32_t* state2, double mean, double sigma) {
    if (*state1 == *state2) *state2 += 1u;
    double u1 = uniformRandom(state1);
    while (u1 == 0.0) u1 = uniformRandom(state1);
    const double u2 = uniformRandom(state2);
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double c = std::cos((2.0 * pi) * u2);
    return sigma * (r * c) + mean;
}

void Simulation::fillPhaseSpace() {
    std::cout << " Filling phase space ... " << std::flush;
    for (int i = 0; i < nmc; ++i) {
        hostPhaseSpace[0][i] = gaussianRandom(&seed1, &seed2, 0.0, sigmaX) / scalingTransverse;
        hostPhaseSpace[1][i] = gaussianRandom(&seed1, &seed2, 0.0, sigmaXp) / scalingAngular;
        hostPhaseSpace[2][i] = gaussianRandom(&seed1, &seed2, 0.0, sigmaY) / scalingTransverse;
        hostPhaseSpace[3][i] = gaussianRandom(&seed1, &seed2, 0.0, sigmaYp) / scalingAngular;
        hostPhaseSpace[4][i] = gaussianRandom(&seed1, &seed2, 0.0, energySpread) * scalingEnergy;
    }
    std::cout << "done" << std::endl;
}
