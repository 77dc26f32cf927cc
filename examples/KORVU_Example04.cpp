// 2D coherence of a beam read from a phase-space file: outputCoherence2D.txt, outputLog.txt.
#include <iostream>

#include "KORVU_Class.h"

// Computes the 2D coherence of the beam in the file given as the one argument. The file is read
// twice, first to set nmc ahead of allocation, then for the values. Any other argument count
// prints the usage and returns 0.
int main(int argc, char** argv) {
    if (argc != 2) {
        const char* name = argc > 0 ? argv[0] : "";
        std::cout << " Invalid call to " << name << std::endl;
        std::cout << " Please type: " << name << " name_of_phase_space_file.txt" << std::endl;
        return 0;
    }
    Simulation* simulation = new Simulation();
    simulation->configure();
    simulation->setNmcFromFile(argv[1]);
    simulation->allocatePhaseSpace();
    simulation->allocateCoherence2D();
    simulation->fillPhaseSpaceFromFile(argv[1]);
    simulation->movePhaseSpaceToGPU();
    simulation->coherence2D();
    simulation->saveCoherence2D();
    simulation->saveParameters();
    simulation->freePhaseSpace();
    simulation->freeCoherence2D();
    delete simulation;
    return 0;
}
