// Transverse coherence length from the 1D curve.
#include "KORVU_Class.h"

void Simulation::transverseCoherenceLength() {}
