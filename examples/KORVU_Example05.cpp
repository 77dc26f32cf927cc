// Transverse coherence length of a randomly sampled beam, printed on the console.
#include <iostream>

#include "KORVU_Class.h"

int main() {
    Simulation* simulation = new Simulation();
    simulation->configure();
    simulation->allocatePhaseSpace();
    simulation->allocateCoherence1D();
    simulation->fillPhaseSpace();
    simulation->movePhaseSpaceToGPU();
    simulation->coherence1D();
    simulation->transverseCoherenceLength();
    std::cout << "\n    Transverse coherence length: " << simulation->getCoherenceLength() << " um \n" << std::endl;
    simulation->freePhaseSpace();
    simulation->freeCoherence1D();
    delete simulation;
    return 0;
}
