// The quadrature where its first rules do not suffice, and its complex cross
// sums: a strongly detuned wide cut must refine past the first level and
// reach a tight-tolerance reference within its tolerance; the cross sums
// (not only |mu|) agree with Monte Carlo within the slices' standard errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "beam/BeamGenerator.h"
#include "coherence/Coherence.h"
#include "coherence/Quadrature.h"
#include "model/Parameters.h"

namespace {

struct QuadratureRun {
    korvu::CoherenceSums sums;
    long long levels = 0;  // refinement levels evaluated beyond the first rule
};

QuadratureRun quadrature(const korvu::Inputs& in, bool map, double tolerance) {
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
    QuadratureRun run;
    korvu::QuadratureOptions options;
    options.tolerance = tolerance;
    options.progress = [&run](long long done, long long) {
        run.levels = std::max(run.levels, done);
        return true;
    };
    run.sums = map ? korvu::coherenceMapQuadrature(d, mesh, options) : korvu::coherenceCutQuadrature(d, mesh, options);
    return run;
}

korvu::Inputs observerInputs(korvu::Plane plane, korvu::ReferencePoint reference, int meshSize, double pixelSize,
                        double lambdaObs, double energySpread) {
    korvu::Inputs in;
    in.observer.plane = plane;
    in.observer.referencePoint = reference;
    in.observer.meshSize = meshSize;
    in.observer.pixelSize = pixelSize;
    in.observer.lambdaObs = lambdaObs;
    in.beam.energySpread = energySpread;
    return in;
}

}  // namespace

// Far from resonance without energy spread the integrand oscillates along
// the rule and the first levels change the result by more than the
// tolerance: the rule is refined (at least three levels) and the result is
// within the tolerance of a run to 1e-11.
TEST(QuadratureRefinement, RefinesUntilTheResultConverges) {
    const korvu::Inputs cases[] = {
        observerInputs(korvu::Plane::Horizontal, korvu::ReferencePoint::ObsPoint, 17, 1.0, 0.102, 0.0),
        observerInputs(korvu::Plane::Vertical, korvu::ReferencePoint::MidPoint, 16, 0.8, 0.099, 0.0),
    };
    for (const korvu::Inputs& in : cases) {
        SCOPED_TRACE(in.observer.lambdaObs);
        const QuadratureRun run = quadrature(in, false, 1e-6);
        const QuadratureRun reference = quadrature(in, false, 1e-11);
        EXPECT_GE(run.levels, 3);
        EXPECT_GE(reference.levels, run.levels);
        for (std::size_t e = 0; e < run.sums.size(); ++e) {
            EXPECT_NEAR(run.sums.mu[e], reference.sums.mu[e], 1e-6) << e;
            EXPECT_NEAR(run.sums.intensity1[e], reference.sums.intensity1[e], 1e-6 * reference.sums.intensity1[e])
                << e;
            EXPECT_NEAR(run.sums.intensity2[e], reference.sums.intensity2[e], 1e-6 * reference.sums.intensity2[e])
                << e;
            EXPECT_LE(std::abs(run.sums.cross[e] - reference.sums.cross[e]),
                      1e-6 * std::sqrt(reference.sums.intensity1[e] * reference.sums.intensity2[e]))
                << e;
        }
    }
}

// The complex cross sums per macro-particle against Monte Carlo (4 * 10^5
// particles): real and imaginary parts within four standard errors of the
// slices' sums (plus 10^-4 of the intensity), in a cut and a map off the axis
// where the cross sums have a large imaginary part (a conjugated or
// mis-signed phase is many errors off).
TEST(QuadratureCrossSums, AgreeWithMonteCarloInRealAndImaginaryParts) {
    struct Case {
        korvu::Inputs in;
        bool map;
    };
    korvu::Inputs cut = observerInputs(korvu::Plane::Horizontal, korvu::ReferencePoint::ObsPoint, 13, 1.5, 0.1004, 0.00105);
    cut.observer.x0 = 60.0;
    cut.observer.y0 = 10.0;
    korvu::Inputs map = observerInputs(korvu::Plane::Map, korvu::ReferencePoint::ObsPoint, 5, 5.0, -1, 0.00105);
    map.observer.x0 = -40.0;
    map.observer.y0 = 20.0;
    const Case cases[] = {{cut, false}, {map, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map ? "map" : "cut");
        korvu::Inputs in = c.in;
        in.beam.nmc = 400000;
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
        const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
        korvu::PhaseSpace beam(in.beam.nmc);
        korvu::BeamGenerator(31337u, 31336u).fill(in.beam, d, beam);
        const std::vector<korvu::CoherenceSums> slices =
            c.map ? korvu::coherenceMapSlices(beam.deviceView(), in.beam.nmc, 0, korvu::kBeamSlices, field, mesh)
                  : korvu::coherenceCutSlices(beam.deviceView(), in.beam.nmc, 0, korvu::kBeamSlices, field, mesh);
        const korvu::CoherenceSums exact = quadrature(in, c.map, 1e-8).sums;
        const double N = in.beam.nmc, B = korvu::kBeamSlices;
        int phased = 0;
        for (std::size_t e = 0; e < exact.size(); ++e) {
            std::complex<double> total = 0.0;
            for (const korvu::CoherenceSums& s : slices) total += s.cross[e];
            double varRe = 0.0, varIm = 0.0;
            for (const korvu::CoherenceSums& s : slices) {
                varRe += std::pow(s.cross[e].real() - total.real() / B, 2);
                varIm += std::pow(s.cross[e].imag() - total.imag() / B, 2);
            }
            // The standard errors of the sum over all slices, per macro-particle.
            const double errRe = std::sqrt(B * varRe / (B - 1)) / N, errIm = std::sqrt(B * varIm / (B - 1)) / N;
            const double floor = 1e-4 * std::sqrt(exact.intensity1[e] * exact.intensity2[e]);
            const std::complex<double> mc = total / N;
            EXPECT_LE(std::fabs(mc.real() - exact.cross[e].real()), 4 * errRe + floor)
                << "pair " << e << ": " << mc << " vs " << exact.cross[e];
            EXPECT_LE(std::fabs(mc.imag() - exact.cross[e].imag()), 4 * errIm + floor)
                << "pair " << e << ": " << mc << " vs " << exact.cross[e];
            phased += std::fabs(exact.cross[e].imag()) > 10 * (errIm + floor);
        }
        EXPECT_GE(phased, static_cast<int>(exact.size()) / 3);
    }
}
