// The coherence result files.
#include "KORVU_Class.h"

void Simulation::saveCoherence1D() { saveCoherence1D("outputCoherence1D.txt"); }
void Simulation::saveCoherence1D(std::string) {}
void Simulation::saveCoherence2D() {}
