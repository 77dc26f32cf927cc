// Transverse coherence length from the 1D curve: the integral of the squared
// modulus over the separation, by Simpson-type weights (1 at both ends, then
// 4 and 2 by the parity of the index), times the pixel size.
#include <iostream>

#include "KORVU_Class.h"

void Simulation::transverseCoherenceLength() {
    std::cout << " Computing transverse coherence length ... " << std::flush;
    double sum = 0.0;
    for (int i = 0; i < meshSize; ++i) {
        const double v = coherence1DValues[i];
        double t = v * v / 3.0;
        if (i != 0 && i != meshSize - 1) t = (i % 2 == 0) ? t * 2.0 : t * 4.0;
        sum = sum + t;
    }
    coherenceLength = sum * pixelSize;
    std::cout << "done" << std::endl;
}
