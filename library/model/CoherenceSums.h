// The sums of the observation pairs of a cut or a map, as every backend
// returns them: per pair the complex cross sum, the two intensity sums and
// |mu| formed from them (coherence/Coherence.h computes them).
#ifndef KORVU_MODEL_COHERENCE_SUMS_H
#define KORVU_MODEL_COHERENCE_SUMS_H

#include <complex>
#include <cstddef>
#include <vector>

namespace korvu {

// The sums of rows x columns pairs, pair (i, j) at i * columns + j (a cut is
// one row).
struct CoherenceSums {
    int rows = 0;
    int columns = 0;
    std::vector<std::complex<double>> cross;
    std::vector<double> intensity1;
    std::vector<double> intensity2;
    std::vector<double> mu;

    std::size_t size() const { return mu.size(); }
    // rows x columns pairs, every sum zero.
    void resize(int r, int c);
};

}  // namespace korvu

#endif
