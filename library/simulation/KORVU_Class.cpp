// Simulation: constructor, destructor, setters and getters.
#include "KORVU_Class.h"

#include <cstring>
#include <iostream>

#include "beam/BeamGenerator.h"
#include "common/SingleThreadedBlas.h"
#include "mpi/MpiRun.h"
#include "simulation/FacadeSupport.h"
#include "simulation/Fatal.h"

Simulation::Simulation() {
    // The example programs call BLAS single-threaded only (or not at all):
    // OpenBLAS's spinning pool of threads would compete with theirs.
    korvu::stopBlasThreadPool();
    pi = 3.141592653589793;
    speedOfLight = 299792458.0;
    hbar = 6.582119569e-22;

    // A run over several processes starts here; ranks other than 0 go quiet.
    korvu::mpi::initialize();
    std::cout << " Initializing KORVU ... " << std::flush;

    // The built-in defaults of the inputs; the derived parameters then
    // observe the resonant wavelength of the chosen harmonic (lambdaObs < 0).
    korvu::facade::storeInputs(*this, korvu::Inputs{});

    computeDerivedParameters();

    const korvu::BeamGenerator generator = korvu::BeamGenerator::fromClock();
    seed1 = generator.state1();
    seed2 = generator.state2();
    korvu::mpi::broadcast(seed1, seed2);  // every rank draws from rank 0's clock

    std::cout << "done" << std::endl;
}

Simulation::~Simulation() {
    std::cout << "\n KORVU successfully completed!" << std::endl;
    // A console that could not be written (standard output on a full disk)
    // lost what the program printed, KORVU_Example05's coherence length among
    // it: the run failed. The message goes to standard error; exit code 1.
    if (std::cout.fail()) {
        std::cout.clear();
        std::cerr << " Unable to write standard output" << std::endl;
        korvu::fatalError("");
    }
}

void Simulation::setGamma(double value) { gamma = value; }
void Simulation::setK(double value) { K = value; }
void Simulation::setPeriodLen(double value) { periodLen = value; }
void Simulation::setPeriodNum(int value) { periodNum = value; }
void Simulation::setHarmonic(int value) { harmonic = value; }
void Simulation::setLambdaObs(double value) { lambdaObs = value; }
void Simulation::setMeshSize(int value) { meshSize = value; }
void Simulation::setPixelSize(double value) { pixelSize = value; }
void Simulation::setZ(double value) { z = value; }
void Simulation::setX0(double value) { x0 = value; }
void Simulation::setY0(double value) { y0 = value; }
void Simulation::setSigmaX(double value) { sigmaX = value; }
void Simulation::setSigmaXp(double value) { sigmaXp = value; }
void Simulation::setSigmaY(double value) { sigmaY = value; }
void Simulation::setSigmaYp(double value) { sigmaYp = value; }
void Simulation::setEnergySpread(double value) { energySpread = value; }
void Simulation::setNmc(int value) { nmc = value; }

// Only the accepted words are ever copied, so the fields are never written
// beyond their capacity.
void Simulation::setPlane(const char* text) {
    korvu::facade::guarded([&] { std::strcpy(plane, korvu::planeName(korvu::planeFromWord(text))); });
}

void Simulation::setReferencePoint(const char* text) {
    korvu::facade::guarded(
        [&] { std::strcpy(referencePoint, korvu::referencePointName(korvu::referencePointFromWord(text))); });
}

double Simulation::getSigmaX() const { return sigmaX; }
double Simulation::getSigmaY() const { return sigmaY; }
double Simulation::getPixelSize() const { return pixelSize; }
double Simulation::getZ() const { return z; }
double Simulation::getUndulatorLength() const { return undulatorLength; }
double Simulation::getCoherenceLength() const { return coherenceLength; }
double Simulation::getHatZ() const { return hatZ; }
double Simulation::getHatNx() const { return hatNx; }
double Simulation::getHatDx() const { return hatDx; }
