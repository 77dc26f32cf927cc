#include "model/Parameters.h"

#include "common/Error.h"

namespace korvu {

void checkHarmonic(std::int32_t harmonic) {
    if (harmonic % 2 == 0) throw Error("Invalid harmonic number (even)");
}

void computeReducedParameters(const Inputs& in, const Constants& c, DerivedParameters& d) {
    const UndulatorInputs& u = in.undulator;
    const ElectronBeamInputs& b = in.beam;
    d.scalingTransverse = std::sqrt((d.undulatorLength * c.speedOfLight) / d.omegaObs) * 1e6;
    d.scalingAngular = std::sqrt(c.speedOfLight / (d.omegaObs * d.undulatorLength)) * 1e6;
    d.scalingEnergy = ((4.0 * c.pi) * u.periodNum) * u.harmonic;
    d.hatZ = in.observer.z / d.undulatorLength;
    d.hatC = (((2.0 * c.pi) * u.periodNum) * u.harmonic) * d.detuning;
    d.hatNx = (b.sigmaX * b.sigmaX) / (d.scalingTransverse * d.scalingTransverse);
    d.hatNy = (b.sigmaY * b.sigmaY) / (d.scalingTransverse * d.scalingTransverse);
    d.hatDx = (b.sigmaXp * b.sigmaXp) / (d.scalingAngular * d.scalingAngular);
    d.hatDy = (b.sigmaYp * b.sigmaYp) / (d.scalingAngular * d.scalingAngular);
    d.hatEnergySpread = d.scalingEnergy * b.energySpread;
}

DerivedParameters deriveParameters(const Inputs& in, const Constants& c) {
    const UndulatorInputs& u = in.undulator;
    checkHarmonic(u.harmonic);
    DerivedParameters d{};
    d.undulatorLength = formula::undulatorLength(u.periodNum, u.periodLen);
    d.lambda1 = formula::lambda1(u.periodLen, u.K, u.gamma);
    d.omega1 = formula::angularFrequency(d.lambda1, c);
    d.photonEnergy1 = formula::photonEnergy(d.omega1, c);
    d.lambdaRes = d.lambda1 / u.harmonic;
    d.omegaRes = d.omega1 * u.harmonic;
    d.photonEnergyRes = d.photonEnergy1 * u.harmonic;
    // A negative observed wavelength selects the resonant one (0 and NaN are kept).
    d.lambdaObs = in.observer.lambdaObs < 0.0 ? d.lambdaRes : in.observer.lambdaObs;
    // A positive photon energy (eV) sets it instead: lambda = 2 pi c hbar / E.
    if (in.observer.photonEnergy > 0.0) d.lambdaObs = formula::wavelengthOfPhotonEnergy(in.observer.photonEnergy, c);
    d.omegaObs = formula::angularFrequency(d.lambdaObs, c);
    d.photonEnergyObs = formula::photonEnergy(d.omegaObs, c);
    d.detuning = formula::detuning(d.omegaObs, d.omegaRes);
    computeReducedParameters(in, c, d);
    return d;
}

}  // namespace korvu
