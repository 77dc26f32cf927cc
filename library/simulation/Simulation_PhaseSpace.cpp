// Phase-space storage on the host and the device, the copy between them, the
// random beam and the beam of a phase-space file (beam/). In a run over
// several processes the arrays hold this rank's share of the nmc particles
// (mpi/MpiRun.h); nmc stays the whole beam's count.
#include <iostream>

#include "KORVU_Class.h"
#include "beam/BeamGenerator.h"
#include "io/PhaseSpaceFile.h"
#include "mpi/MpiRun.h"
#include "simulation/FacadeSupport.h"

void Simulation::allocatePhaseSpace() {
    std::cout << " Allocating phase space memory ... " << std::flush;
    korvu::facade::guarded([&] {
        korvu::checkParticleCount(nmc);
        const int local = korvu::mpi::shareOf(nmc).count();
        korvu::allocateHostColumns(hostPhaseSpace, local, true);
        korvu::allocateDeviceColumns(devicePhaseSpace, local);
    });
    std::cout << "done" << std::endl;
}

void Simulation::movePhaseSpaceToGPU() {
    std::cout << " Moving phase space from CPU to GPU ... " << std::flush;
    korvu::facade::guarded(
        [&] { korvu::copyColumnsToDevice(devicePhaseSpace, hostPhaseSpace, korvu::mpi::shareOf(nmc).count()); });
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
    // This rank's particles of the one beam all ranks draw from; the states
    // move on past the whole beam.
    const korvu::mpi::Share share = korvu::mpi::shareOf(nmc);
    const korvu::BeamGenerator generator(seed1, seed2);
    generator.fillRange(korvu::facade::numericInputsOf(*this).beam, korvu::facade::derivedOf(*this), pi,
                        hostPhaseSpace, share.first, share.last);
    const korvu::BeamGenerator after = generator.at(nmc);
    seed1 = after.state1();
    seed2 = after.state2();
    std::cout << "done" << std::endl;
}

void Simulation::setNmcFromFile(const char* fileName) {
    korvu::facade::guarded([&] { nmc = static_cast<std::int32_t>(korvu::PhaseSpaceFile(fileName).records()); });
}

void Simulation::fillPhaseSpaceFromFile(const char* fileName) {
    std::cout << " Filling phase space (from file " << fileName << ") ... " << std::flush;
    korvu::facade::guarded([&] {
        const korvu::mpi::Share share = korvu::mpi::shareOf(nmc);
        korvu::PhaseSpaceFile(fileName).readRange(hostPhaseSpace, share.first, share.last);
        korvu::toReducedUnits(hostPhaseSpace, share.count(), korvu::facade::derivedOf(*this));
    });
    std::cout << "done" << std::endl;
}
