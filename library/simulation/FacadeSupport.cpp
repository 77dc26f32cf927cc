#include "simulation/FacadeSupport.h"

#include <cstring>

namespace korvu::facade {

Inputs numericInputsOf(const Simulation& s) {
    Inputs in;
    in.undulator = UndulatorInputs{s.gamma, s.K, s.periodNum, s.periodLen, s.harmonic};
    in.beam = ElectronBeamInputs{s.sigmaX, s.sigmaXp, s.sigmaY, s.sigmaYp, s.energySpread, s.nmc};
    ObserverInputs& o = in.observer;
    o.meshSize = s.meshSize;
    o.pixelSize = s.pixelSize;
    o.z = s.z;
    o.lambdaObs = s.lambdaObs;
    o.x0 = s.x0;
    o.y0 = s.y0;
    return in;
}

Inputs inputsOf(const Simulation& s) {
    Inputs in = numericInputsOf(s);
    in.observer.plane = planeFromWord(s.plane);
    in.observer.referencePoint = referencePointFromWord(s.referencePoint);
    return in;
}

void storeInputs(Simulation& s, const Inputs& in, bool withWords) {
    const UndulatorInputs& u = in.undulator;
    s.gamma = u.gamma;
    s.K = u.K;
    s.periodNum = u.periodNum;
    s.periodLen = u.periodLen;
    s.harmonic = u.harmonic;
    const ElectronBeamInputs& b = in.beam;
    s.sigmaX = b.sigmaX;
    s.sigmaXp = b.sigmaXp;
    s.sigmaY = b.sigmaY;
    s.sigmaYp = b.sigmaYp;
    s.energySpread = b.energySpread;
    s.nmc = b.nmc;
    const ObserverInputs& o = in.observer;
    s.meshSize = o.meshSize;
    s.pixelSize = o.pixelSize;
    s.z = o.z;
    s.lambdaObs = o.lambdaObs;
    if (withWords) {
        // The words always fit their fields.
        std::strcpy(s.plane, planeName(o.plane));
        std::strcpy(s.referencePoint, referencePointName(o.referencePoint));
    }
    s.x0 = o.x0;
    s.y0 = o.y0;
}

Constants constantsOf(const Simulation& s) { return Constants{s.pi, s.speedOfLight, s.hbar}; }

DerivedParameters derivedOf(const Simulation& s) {
    return DerivedParameters{s.undulatorLength, s.lambda1, s.omega1, s.photonEnergy1, s.lambdaRes, s.omegaRes,
                             s.photonEnergyRes, s.lambdaObs, s.omegaObs, s.photonEnergyObs, s.detuning,
                             s.scalingTransverse, s.scalingAngular, s.scalingEnergy, s.hatZ, s.hatC, s.hatNx,
                             s.hatNy, s.hatDx, s.hatDy, s.hatEnergySpread};
}

void storeDerived(Simulation& s, const DerivedParameters& d) {
    s.undulatorLength = d.undulatorLength;
    s.lambda1 = d.lambda1;
    s.omega1 = d.omega1;
    s.photonEnergy1 = d.photonEnergy1;
    s.lambdaRes = d.lambdaRes;
    s.omegaRes = d.omegaRes;
    s.photonEnergyRes = d.photonEnergyRes;
    s.lambdaObs = d.lambdaObs;
    s.omegaObs = d.omegaObs;
    s.photonEnergyObs = d.photonEnergyObs;
    s.detuning = d.detuning;
    s.scalingTransverse = d.scalingTransverse;
    s.scalingAngular = d.scalingAngular;
    s.scalingEnergy = d.scalingEnergy;
    s.hatZ = d.hatZ;
    s.hatC = d.hatC;
    s.hatNx = d.hatNx;
    s.hatNy = d.hatNy;
    s.hatDx = d.hatDx;
    s.hatDy = d.hatDy;
    s.hatEnergySpread = d.hatEnergySpread;
}

}  // namespace korvu::facade
