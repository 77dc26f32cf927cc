#include "coherence/ErrorBars.h"

#include <cmath>
#include <complex>

#include "common/Error.h"

namespace korvu {

namespace {

BeamView slice(const BeamView& beam, int first, int last) {
    return BeamView{beam.x + first, beam.xAngle + first, beam.y + first, beam.yAngle + first, beam.energy + first,
                    last - first};
}

}  // namespace

CoherenceErrors coherenceErrors(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, bool map,
                                const CoherenceOptions& options) {
    if (beam.count < kErrorBatches) throw Error("Invalid variable NMC");
    const int B = kErrorBatches;
    std::vector<CoherenceSums> batches;
    batches.reserve(B);
    CoherenceOptions batchOptions = options;
    for (int b = 0; b < B; ++b) {
        const int first = static_cast<int>(static_cast<long long>(beam.count) * b / B);
        const int last = static_cast<int>(static_cast<long long>(beam.count) * (b + 1) / B);
        const long long offset = b;
        if (options.progress)
            batchOptions.progress = [&options, offset, B](long long done, long long total) {
                return options.progress(offset * total + done, B * total);
            };
        const BeamView part = slice(beam, first, last);
        batches.push_back(map ? coherenceMap(part, field, mesh, batchOptions)
                              : coherenceCut(part, field, mesh, batchOptions));
    }
    const std::size_t pairs = batches[0].size();
    CoherenceErrors errors;
    errors.mu.resize(pairs);
    errors.intensity1.resize(pairs);
    errors.intensity2.resize(pairs);
    for (std::size_t e = 0; e < pairs; ++e) {
        std::complex<double> cross(0.0, 0.0);
        double i1 = 0.0, i2 = 0.0;
        for (const CoherenceSums& s : batches) {
            cross += s.cross[e];
            i1 += s.intensity1[e];
            i2 += s.intensity2[e];
        }
        std::vector<double> leaveOut(B);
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

}  // namespace korvu
