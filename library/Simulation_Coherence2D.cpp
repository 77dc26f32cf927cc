// Two-dimensional coherence over a grid of observation pairs.
#include "KORVU_Class.h"

void Simulation::allocateCoherence2D() {}
void Simulation::freeCoherence2D() {}
void Simulation::coherence2D() {}
