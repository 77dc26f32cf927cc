// One-dimensional coherence along a horizontal or vertical cut.
#include "KORVU_Class.h"

void Simulation::allocateCoherence1D() {}
void Simulation::freeCoherence1D() {}
void Simulation::coherence1D() {}
