// 1D coherence of a randomly sampled beam: outputCoherence1D.txt, outputLog.txt.
#include "KORVU_Class.h"

// Takes one object from configuration to saved 1D results; the phase space is filled before it
// moves to the GPU, and results are saved before their buffers are freed.
int main() {
    Simulation* simulation = new Simulation();
    simulation->configure();
    simulation->allocatePhaseSpace();
    simulation->allocateCoherence1D();
    simulation->fillPhaseSpace();
    simulation->movePhaseSpaceToGPU();
    simulation->coherence1D();
    simulation->saveCoherence1D();
    simulation->saveParameters();
    simulation->freePhaseSpace();
    simulation->freeCoherence1D();
    delete simulation;
    return 0;
}
