#include "coherence/Coherence.h"

#include <cmath>

namespace korvu {

double coherenceLength(const double* mu, int count, double pixelSize) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double v = mu[i];
        double t = v * v / 3.0;
        if (i != 0 && i != count - 1) t = (i % 2 == 0) ? t * 2.0 : t * 4.0;
        sum = sum + t;
    }
    // The mirrored mesh of a negative pixel has the same length.
    return sum * std::fabs(pixelSize);
}

}  // namespace korvu
