// Phase-space file input (records of five numbers: x [m], x' [rad], y [m],
// y' [rad], relative energy deviation).
#include "KORVU_Class.h"

void Simulation::setNmcFromFile(const char*) {}
void Simulation::fillPhaseSpaceFromFile(const char*) {}
