// Phase-space storage on the host and the device, the copy between them, the
// random beam and the beam of a phase-space file (beam/).
#include <iostream>

#include "KORVU_Class.h"
#include "beam/BeamGenerator.h"
#include "beam/PhaseSpaceFile.h"
#include "simulation/FacadeSupport.h"

void Simulation::allocatePhaseSpace() {
    std::cout << " Allocating phase space memory ... " << std::flush;
    korvu::facade::guarded([&] {
        korvu::allocateHostColumns(hostPhaseSpace, nmc, true);
        korvu::allocateDeviceColumns(devicePhaseSpace, nmc);
    });
    std::cout << "done" << std::endl;
}

void Simulation::movePhaseSpaceToGPU() {
    std::cout << " Moving phase space from CPU to GPU ... " << std::flush;
    korvu::facade::guarded([&] { korvu::copyColumnsToDevice(devicePhaseSpace, hostPhaseSpace, nmc); });
    std::cout << "done" << std::endl;
}

void Simulation::freePhaseSpace() {
    std::cout << " Freeing allocated phase space memory ... " << std::flush;
    korvu::freeHostColumns(hostPhaseSpace);
    korvu::facade::guarded([&] { korvu::freeDeviceColumns(devicePhaseSpace); });
    std::cout << "done" << std::endl;
}

double Simulation::uniformRandom(std::uint32_t* state) { return korvu::uniformStep(*state); }

double Simulation::gaussianRandom(std::uint32_t* state1, std::uint32_t* state2, double mean, double sigma) {
    return korvu::normalDraw(*state1, *state2, mean, sigma, pi);
}

void Simulation::fillPhaseSpace() {
    std::cout << " Filling phase space ... " << std::flush;
    korvu::BeamGenerator generator(seed1, seed2);
    generator.fill(korvu::facade::numericInputsOf(*this).beam, korvu::facade::derivedOf(*this), pi, hostPhaseSpace,
                   nmc);
    seed1 = generator.state1();
    seed2 = generator.state2();
    std::cout << "done" << std::endl;
}

void Simulation::setNmcFromFile(const char* fileName) {
    korvu::facade::guarded([&] { nmc = static_cast<std::int32_t>(korvu::PhaseSpaceFile(fileName).records()); });
}

void Simulation::fillPhaseSpaceFromFile(const char* fileName) {
    std::cout << " Filling phase space (from file " << fileName << ") ... " << std::flush;
    korvu::facade::guarded([&] {
        korvu::PhaseSpaceFile(fileName).read(hostPhaseSpace, nmc);
        korvu::toReducedUnits(hostPhaseSpace, nmc, korvu::facade::derivedOf(*this));
    });
    std::cout << "done" << std::endl;
}
