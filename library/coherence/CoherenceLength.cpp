#include "coherence/Coherence.h"

namespace korvu {

double coherenceLength(const double* mu, int count, double pixelSize) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double v = mu[i];
        double t = v * v / 3.0;
        if (i != 0 && i != count - 1) t = (i % 2 == 0) ? t * 2.0 : t * 4.0;
        sum = sum + t;
    }
    return sum * pixelSize;
}

}  // namespace korvu
