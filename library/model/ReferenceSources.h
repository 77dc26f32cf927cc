// The ESRF-EBS-like source of docs/sources.md (6 GeV, 111 periods of 18 mm,
// K 1.68, first harmonic, observed at 30 m), on the defaults of the other
// inputs: the second reference source of the benchmarks and tests.
#ifndef KORVU_MODEL_REFERENCE_SOURCES_H
#define KORVU_MODEL_REFERENCE_SOURCES_H

#include "model/Inputs.h"

namespace korvu {

inline Inputs ebsLikeInputs() {
    Inputs in;
    in.undulator.gamma = 11741.707101355101;  // 6 GeV / 0.51099895 MeV
    in.undulator.K = 1.68;
    in.undulator.periodNum = 111;
    in.undulator.periodLen = 18.0;
    in.undulator.harmonic = 1;
    in.beam.sigmaX = 27.2;
    in.beam.sigmaXp = 5.2;
    in.beam.sigmaY = 3.4;
    in.beam.sigmaYp = 1.4;
    in.beam.energySpread = 0.00089;
    in.observer.z = 30.0;
    return in;
}

}  // namespace korvu

#endif
