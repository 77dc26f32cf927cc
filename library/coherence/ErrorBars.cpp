#include "coherence/ErrorBars.h"

#include <cmath>
#include <complex>
#include <cstdint>

#include "common/Error.h"

namespace korvu {

CoherenceErrors errorsFromSlices(const std::vector<CoherenceSums>& batches, std::int64_t count) {
    const int B = static_cast<int>(batches.size());
    if (B != kBeamSlices || count < kBeamSlices) throw Error("Invalid variable NMC");
    const std::size_t pairs = batches[0].size();
    CoherenceErrors errors;
    errors.mu.resize(pairs);
    errors.intensity1.resize(pairs);
    errors.intensity2.resize(pairs);
    std::vector<double> leaveOut(B);
    for (std::size_t e = 0; e < pairs; ++e) {
        std::complex<double> cross(0.0, 0.0);
        double i1 = 0.0, i2 = 0.0;
        for (const CoherenceSums& s : batches) {
            cross += s.cross[e];
            i1 += s.intensity1[e];
            i2 += s.intensity2[e];
        }
        double mean = 0.0;
        for (int b = 0; b < B; ++b) {
            const CoherenceSums& s = batches[b];
            leaveOut[b] = std::abs(cross - s.cross[e]) /
                          std::sqrt((i1 - s.intensity1[e]) * (i2 - s.intensity2[e]));
            mean += leaveOut[b] / B;
        }
        double spread = 0.0, d1 = 0.0, d2 = 0.0;
        for (int b = 0; b < B; ++b) {
            spread += (leaveOut[b] - mean) * (leaveOut[b] - mean);
            d1 += std::pow(batches[b].intensity1[e] - i1 / B, 2);
            d2 += std::pow(batches[b].intensity2[e] - i2 / B, 2);
        }
        errors.mu[e] = std::sqrt((B - 1.0) / B * spread);
        errors.intensity1[e] = std::sqrt(B * d1 / (B - 1.0));
        errors.intensity2[e] = std::sqrt(B * d2 / (B - 1.0));
    }
    return errors;
}

CoherenceErrors coherenceErrors(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, bool map,
                                const CoherenceOptions& options) {
    if (beam.count < kBeamSlices) throw Error("Invalid variable NMC");
    return errorsFromSlices(map ? coherenceMapSlices(beam, beam.count, 0, kBeamSlices, field, mesh, options)
                                : coherenceCutSlices(beam, beam.count, 0, kBeamSlices, field, mesh, options),
                            beam.count);
}

}  // namespace korvu
