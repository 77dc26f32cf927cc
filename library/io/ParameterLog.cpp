#include "io/ParameterLog.h"

#include "io/TextFile.h"

namespace korvu {

const char* const kParameterLogFile = "outputLog.txt";

void writeParameterLog(const std::string& fileName, const Inputs& inputs, const DerivedParameters& d,
                       const std::vector<std::string>& extra) {
    const UndulatorInputs& u = inputs.undulator;
    const ElectronBeamInputs& b = inputs.beam;
    const ObserverInputs& o = inputs.observer;

    TextFile log = openTextFile(fileName);

    log << "/********** UNDULATOR PARAMETERS (INPUT) **********/" << std::endl;
    log << " GAMMA: " << u.gamma << std::endl;
    log << " K: " << u.K << std::endl;
    log << " PERIOD_NUM: " << u.periodNum << std::endl;
    log << " PERIOD_LEN_[mm]: " << u.periodLen << std::endl;
    log << " HARMONIC:" << u.harmonic << std::endl;
    log << std::endl;
    log << "/********** ELECTRON BEAM PARAMETERS (INPUT) **********/" << std::endl;
    log << " SIGMAX_[um]: " << b.sigmaX << std::endl;
    log << " SIGMAXP_[urad]: " << b.sigmaXp << std::endl;
    log << " SIGMAY_[um]: " << b.sigmaY << std::endl;
    log << " SIGMAYP_[um]: " << b.sigmaYp << std::endl;  // an angle in urad under this label
    log << " ENERGY_SPREAD: " << b.energySpread << std::endl;
    log << " NMC: " << b.nmc << std::endl;
    log << std::endl;
    log << "/********** OBSERVER PARAMETERS (INPUT) **********/" << std::endl;
    log << " MESH_SIZE: " << o.meshSize << std::endl;
    log << " PIXEL_SIZE_[um]: " << o.pixelSize << std::endl;
    log << " Z_[m]: " << o.z << std::endl;
    log << " LAMBDA_OBS_[nm]: " << d.lambdaObs << std::endl;
    log << " PLANE: " << planeName(o.plane) << std::endl;
    log << " REFERENCE_POINT: " << referencePointName(o.referencePoint) << std::endl;
    log << " X0: " << o.x0 << std::endl;
    log << " Y0: " << o.y0 << std::endl;
    log << std::endl;
    log << "/********** UNDULATOR PARAMETERS (DERIVED) **********/" << std::endl;
    log << " UNDULATOR_LENGTH_[m]: " << d.undulatorLength << std::endl;
    log << " 1st_HARMONIC_LAMBDA[nm]: " << d.lambda1 << std::endl;
    log << " 1st_HARMONIC_PHOTON_ENERGY_[keV]: " << d.photonEnergy1 << std::endl;
    log << " RESONANT_LAMBDA_[nm]: " << d.lambdaRes << std::endl;
    log << " RESONANT_PHOTON_ENERGY_[keV]: " << d.photonEnergyRes << std::endl;
    log << " OBSERVED_PHOTON_ENERGY_[keV]: " << d.photonEnergyObs << std::endl;
    log << " DETUNING: " << d.detuning << std::endl;
    log << std::endl;
    log << "/********** REDUCED PARAMETERS **********/" << std::endl;
    log << " SCALING_TRANSVERSE_[um]: " << d.scalingTransverse << std::endl;
    log << " SCALING_ANGULAR_[urad]: " << d.scalingAngular << std::endl;
    log << " HAT_Z: " << d.hatZ << std::endl;
    log << " HAT_C: " << d.hatC << std::endl;
    log << " HAT_N_X: " << d.hatNx << std::endl;
    log << " HAT_D_X: " << d.hatDx << std::endl;
    log << " HAT_N_Y: " << d.hatNy << std::endl;
    log << " HAT_D_Y: " << d.hatDy << std::endl;
    log << " HAT_ENERGY_SPREAD: " << d.hatEnergySpread << std::endl;
    for (const std::string& line : extra) log << line << std::endl;

    closeTextFile(log);
}

}  // namespace korvu
