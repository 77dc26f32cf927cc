// 2D coherence of a randomly sampled beam: outputCoherence2D.txt, outputLog.txt.
#include "KORVU_Class.h"

// Drives one 2D coherence run in a fixed order: buffers are allocated before filling, the sample
// reaches the GPU before the computation, and saving comes before release.
int main() {
    Simulation* simulation = new Simulation();
    simulation->configure();
    simulation->allocatePhaseSpace();
    simulation->allocateCoherence2D();
    simulation->fillPhaseSpace();
    simulation->movePhaseSpaceToGPU();
    simulation->coherence2D();
    simulation->saveCoherence2D();
    simulation->saveParameters();
    simulation->freePhaseSpace();
    simulation->freeCoherence2D();
    delete simulation;
    return 0;
}
