// Derived undulator quantities and reduced parameters. Each formula is
// evaluated left to right with the parentheses shown, so the values agree to
// the last bit with any other evaluation of the same expressions.
#include <cmath>

#include "Fatal.h"
#include "KORVU_Class.h"

void Simulation::computeDerivedParameters() {
    computeUndulatorParameters();
    computeObserverParameters();
    computeReducedParameters();
}

void Simulation::computeUndulatorParameters() {
    // Checked before any field changes.
    if (harmonic % 2 == 0) korvu::fatalError(" Invalid harmonic number (even)\n");
    computeUndulatorLength();
    computeLambda1();
    computeOmega1();
    computePhotonEnergy1();
    computeLambdaRes();
    computeOmegaRes();
    computePhotonEnergyRes();
}

void Simulation::computeObserverParameters() {
    // A negative observed wavelength selects the resonant one (0 and NaN are kept).
    if (lambdaObs < 0.0) {
        computeLambda1();
        computeLambdaRes();
        lambdaObs = lambdaRes;
    }
    computeOmegaObs();
    computePhotonEnergyObs();
    computeDetuning();
}

void Simulation::computeReducedParameters() {
    scalingTransverse = std::sqrt((undulatorLength * speedOfLight) / omegaObs) * 1e6;
    scalingAngular = std::sqrt(speedOfLight / (omegaObs * undulatorLength)) * 1e6;
    scalingEnergy = ((4.0 * pi) * periodNum) * harmonic;
    hatZ = z / undulatorLength;
    hatC = (((2.0 * pi) * periodNum) * harmonic) * detuning;
    hatNx = (sigmaX * sigmaX) / (scalingTransverse * scalingTransverse);
    hatNy = (sigmaY * sigmaY) / (scalingTransverse * scalingTransverse);
    hatDx = (sigmaXp * sigmaXp) / (scalingAngular * scalingAngular);
    hatDy = (sigmaYp * sigmaYp) / (scalingAngular * scalingAngular);
    hatEnergySpread = scalingEnergy * energySpread;
}

// lambda1 = lambda_u (1 + K^2/2) / (2 gamma^2), the period in mm turned into nm.
void Simulation::computeUndulatorLength() { undulatorLength = periodNum * periodLen / 1000.0; }
void Simulation::computeLambda1() { lambda1 = (periodLen * 1e6) * (1.0 + (K * K) / 2.0) / ((2.0 * gamma) * gamma); }
void Simulation::computeOmega1() { omega1 = ((2.0 * pi) * speedOfLight) * 1e9 / lambda1; }
void Simulation::computePhotonEnergy1() { photonEnergy1 = (hbar * omega1) * 1000.0; }
void Simulation::computeLambdaRes() { lambdaRes = lambda1 / harmonic; }
void Simulation::computeOmegaRes() { omegaRes = omega1 * harmonic; }
void Simulation::computePhotonEnergyRes() { photonEnergyRes = photonEnergy1 * harmonic; }
void Simulation::computeOmegaObs() { omegaObs = ((2.0 * pi) * speedOfLight) * 1e9 / lambdaObs; }
void Simulation::computePhotonEnergyObs() { photonEnergyObs = (hbar * omegaObs) * 1000.0; }
void Simulation::computeDetuning() { detuning = (omegaObs - omegaRes) / omegaRes; }
