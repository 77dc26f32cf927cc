// Standard errors of Monte Carlo coherence values, from the spread of the
// sums over fixed batches of the beam (delete-one-batch jackknife).
//
// The beam is cut into kErrorBatches batches of consecutive macro-particles;
// the sums of each batch come from the same backend as the result. For every
// pair, |mu| without batch b is formed from the total sums less those of b;
// the jackknife variance of |mu| is (B-1)/B times the sum of the squared
// deviations of these B values from their mean. The intensity sums' errors
// are sqrt(B) times the standard deviation of the batch sums. Over many
// independent beams about 68 % of the values lie within one error of the
// exact value (tests/test_error_bars.cpp).
#ifndef KORVU_COHERENCE_ERROR_BARS_H
#define KORVU_COHERENCE_ERROR_BARS_H

#include <vector>

#include "coherence/Coherence.h"

namespace korvu {

constexpr int kErrorBatches = 32;

struct CoherenceErrors {
    std::vector<double> mu;          // standard error of |mu|, per pair
    std::vector<double> intensity1;  // standard error of the intensity sums, per pair
    std::vector<double> intensity2;
};

// The errors of the cut or map (map == true) of `beam`, in the pair order of
// coherenceCut / coherenceMap. Errors as those functions; a beam of fewer
// than kErrorBatches particles gives Error("Invalid variable NMC").
CoherenceErrors coherenceErrors(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, bool map,
                                const CoherenceOptions& options = {});

}  // namespace korvu

#endif
