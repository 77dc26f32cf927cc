// Derived undulator quantities and reduced parameters: each step evaluates
// one formula of model/Parameters.h on the fields.
#include "KORVU_Class.h"
#include "model/Parameters.h"
#include "simulation/FacadeSupport.h"

namespace formula = korvu::formula;

// Fills the derived fields of Simulation from its inputs by a chain of small steps that pass
// results through the fields. The order matters: the undulator step supplies omegaRes for the
// detuning, and the reduced parameters are formed last, from the fields set before them.
void Simulation::computeDerivedParameters() {
    computeUndulatorParameters();
    computeObserverParameters();
    computeReducedParameters();
}

void Simulation::computeUndulatorParameters() {
    // Checked before any field changes.
    korvu::facade::guarded([&] { korvu::checkHarmonic(harmonic); });
    // lambda1 must be set before omega1, and omega1 before photonEnergy1; the resonant values
    // scale these by harmonic. With harmonic 3 and lambda1 = 6, lambdaRes is 2 and omegaRes is 3 *
    // omega1.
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
        // lambda1 and lambdaRes are refreshed first, so the choice follows the current periodLen,
        // K, gamma and harmonic. The stored result is kept by later calls once it is no longer
        // negative.
        computeLambda1();
        computeLambdaRes();
        lambdaObs = lambdaRes;
    }
    computeOmegaObs();
    computePhotonEnergyObs();
    computeDetuning();
}

void Simulation::computeReducedParameters() {
    // Starts from the stored derived values, which the core function takes along with the inputs
    // and updates.
    korvu::DerivedParameters d = korvu::facade::derivedOf(*this);
    korvu::computeReducedParameters(korvu::facade::numericInputsOf(*this), korvu::facade::constantsOf(*this), d);
    korvu::facade::storeDerived(*this, d);
}

void Simulation::computeUndulatorLength() { undulatorLength = formula::undulatorLength(periodNum, periodLen); }
void Simulation::computeLambda1() { lambda1 = formula::lambda1(periodLen, K, gamma); }
void Simulation::computeOmega1() { omega1 = formula::angularFrequency(lambda1, korvu::facade::constantsOf(*this)); }
void Simulation::computePhotonEnergy1() { photonEnergy1 = formula::photonEnergy(omega1, korvu::facade::constantsOf(*this)); }
void Simulation::computeLambdaRes() { lambdaRes = lambda1 / harmonic; }
void Simulation::computeOmegaRes() { omegaRes = omega1 * harmonic; }
void Simulation::computePhotonEnergyRes() { photonEnergyRes = photonEnergy1 * harmonic; }
void Simulation::computeOmegaObs() { omegaObs = formula::angularFrequency(lambdaObs, korvu::facade::constantsOf(*this)); }
void Simulation::computePhotonEnergyObs() {
    photonEnergyObs = formula::photonEnergy(omegaObs, korvu::facade::constantsOf(*this));
}
void Simulation::computeDetuning() { detuning = formula::detuning(omegaObs, omegaRes); }
