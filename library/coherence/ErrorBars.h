// Standard errors of Monte Carlo coherence values, from the spread of the
// sums over the beam's fixed slices (delete-one-slice jackknife).
//
// The slices are those of every computation (kBeamSlices of consecutive
// macro-particles, coherence/Coherence.h): the errors cost nothing beyond
// the result when formed from its slice sums. For every
// pair, |mu| without batch b is formed from the total sums less those of b;
// the jackknife variance of |mu| is (B-1)/B times the sum of the squared
// deviations of these B values from their mean (B = kBeamSlices). The intensity sums' errors
// are sqrt(B) times the standard deviation of the batch sums. Over many
// independent beams about 68 % of the values lie within one error of the
// exact value (tests/test_noise_free.cpp, ErrorBars.AreCalibratedOverManyBeams).
#ifndef KORVU_COHERENCE_ERROR_BARS_H
#define KORVU_COHERENCE_ERROR_BARS_H

#include <cstdint>
#include <vector>

#include "coherence/Coherence.h"

namespace korvu {

struct CoherenceErrors {
    std::vector<double> mu;          // standard error of |mu|, per pair
    std::vector<double> intensity1;  // standard error of the intensity sums, per pair
    std::vector<double> intensity2;
};

// The errors from the sums of all kBeamSlices slices of a beam of `count`
// particles; Error("Invalid variable NMC") for fewer than kBeamSlices
// particles (a slice would be empty).
CoherenceErrors errorsFromSlices(const std::vector<CoherenceSums>& slices, std::int64_t count);

// The errors of the cut or map (map == true) of `beam`, in the pair order of
// coherenceCut / coherenceMap (a pass of its own over the beam). Errors as
// those functions and errorsFromSlices.
CoherenceErrors coherenceErrors(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, bool map,
                                const CoherenceOptions& options = {});

}  // namespace korvu

#endif
