#include "beam/BeamGenerator.h"

#include <ctime>

#include "common/ParallelFor.h"

namespace korvu {

namespace {

// The states' part of normalDraw (a first uniform is 0 exactly when its state is).
inline void drawStates(std::uint32_t& first, std::uint32_t& second) {
    if (first == second) second += 1u;
    first = kLcgMultiplier * first + kLcgIncrement;
    while (first == 0u) first = kLcgMultiplier * first + kLcgIncrement;
    second = kLcgMultiplier * second + kLcgIncrement;
}

// `count` particles drawn one by one from the states (f, s), particle k into
// columns[c][offset + k].
void drawParticles(std::uint32_t f, std::uint32_t s, const ElectronBeamInputs& beam,
                   const DerivedParameters& derived, double pi, double* const columns[kComponents],
                   std::int64_t offset, std::int64_t count) {
    // The loop works on local states and copies of the inputs, so that the
    // draws of neighbouring particles can overlap; the sequence is unchanged.
    double* const x = columns[0] + offset;
    double* const xp = columns[1] + offset;
    double* const y = columns[2] + offset;
    double* const yp = columns[3] + offset;
    double* const delta = columns[4] + offset;
    const double sx = beam.sigmaX, sxp = beam.sigmaXp, sy = beam.sigmaY, syp = beam.sigmaYp, se = beam.energySpread;
    const double transverse = derived.scalingTransverse, angular = derived.scalingAngular;
    const double energy = derived.scalingEnergy;
    for (std::int64_t i = 0; i < count; ++i) {
        x[i] = normalDraw(f, s, 0.0, sx, pi) / transverse;
        xp[i] = normalDraw(f, s, 0.0, sxp, pi) / angular;
        y[i] = normalDraw(f, s, 0.0, sy, pi) / transverse;
        yp[i] = normalDraw(f, s, 0.0, syp, pi) / angular;
        delta[i] = normalDraw(f, s, 0.0, se, pi) * energy;
    }
}

}  // namespace

std::uint32_t lcgSkip(std::uint32_t state, std::uint64_t steps) {
    // (a, c) is the 2^k-fold step; (A, C) gathers the bits of `steps` taken so far.
    std::uint32_t a = kLcgMultiplier, c = kLcgIncrement;
    std::uint32_t A = 1u, C = 0u;
    for (std::uint32_t n = static_cast<std::uint32_t>(steps); n != 0u; n >>= 1) {
        if (n & 1u) {
            A = a * A;
            C = a * C + c;
        }
        c = a * c + c;
        a = a * a;
    }
    return A * state + C;
}

std::uint32_t lcgDistance(std::uint32_t from, std::uint32_t to) {
    // The step has the full period 2^32, and so has its reduction mod 2^(k+1):
    // the 2^k-fold step keeps the low k bits of a state and flips bit k. Bit k
    // of the distance is therefore whether bit k still differs once the low
    // bits agree.
    std::uint32_t a = kLcgMultiplier, c = kLcgIncrement;
    std::uint32_t distance = 0u;
    std::uint32_t x = from;
    std::uint32_t bit = 1u;
    for (int k = 0; k < 32 && x != to; ++k, bit <<= 1) {
        if ((x ^ to) & bit) {
            x = a * x + c;
            distance |= bit;
        }
        c = a * c + c;
        a = a * a;
    }
    return distance;
}

BeamGenerator BeamGenerator::afterDraws(std::uint64_t draws) const {
    std::uint32_t first = state1_;
    std::uint32_t second = state2_;
    while (draws > 0) {
        if (first == second) {
            // Equal states: the second moves on by one before the draw.
            drawStates(first, second);
            --draws;
            continue;
        }
        // While no first state is 0, each draw is one step of each state, so
        // their difference is only multiplied by the odd multiplier and stays
        // non-zero: the states cannot become equal before first has been
        // drawn again. That happens on the draw whose step takes first to 0.
        const std::uint32_t distance = lcgDistance(first, 0u);
        const std::uint64_t toZero = distance == 0u ? (std::uint64_t{1} << 32) : distance;
        if (toZero > draws) {
            first = lcgSkip(first, draws);
            second = lcgSkip(second, draws);
            break;
        }
        first = lcgSkip(first, toZero - 1);
        second = lcgSkip(second, toZero - 1);
        drawStates(first, second);
        draws -= toZero;
    }
    return BeamGenerator(first, second);
}

BeamGenerator BeamGenerator::fromClock() { return fromSeed(static_cast<std::uint32_t>(std::time(nullptr))); }

void BeamGenerator::fillRange(const ElectronBeamInputs& beam, const DerivedParameters& derived, double pi,
                              double* const columns[kComponents], std::int64_t first, std::int64_t last) const {
    parallelFor(first, last, kFillChunk, [&](std::int64_t begin, std::int64_t end) {
        const BeamGenerator start = at(begin);
        drawParticles(start.state1_, start.state2_, beam, derived, pi, columns, begin - first, end - begin);
    });
}

void BeamGenerator::fill(const ElectronBeamInputs& beam, const DerivedParameters& derived, double pi,
                         double* const columns[kComponents], int count) {
    if (count <= 0) return;
    fillRange(beam, derived, pi, columns, 0, count);
    *this = at(count);
}

}  // namespace korvu
