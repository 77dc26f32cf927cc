// The parameter log, outputLog.txt: every input, derived undulator quantity
// and reduced parameter of the run, 44 lines in five sections, in the
// stream's default number formatting (%g with six significant digits).
// Every line is flushed as it is written; a failure to write or close the
// file is fatal, so a log is never reported as saved when it was lost.
#include <fstream>
#include <iostream>
#include <locale>
#include <string>

#include "Fatal.h"
#include "KORVU_Class.h"

void Simulation::saveParameters() { saveParameters("outputLog.txt"); }

void Simulation::saveParameters(std::string fileName) {
    std::cout << " Saving parameters ... " << std::flush;

    std::ofstream log;
    log.imbue(std::locale::classic());  // plain digits whatever the global locale
    log.open(fileName);
    if (!log.is_open()) korvu::fatalError(" Unable to open " + fileName + "\n");

    log << "/********** UNDULATOR PARAMETERS (INPUT) **********/" << std::endl;
    log << " GAMMA: " << gamma << std::endl;
    log << " K: " << K << std::endl;
    log << " PERIOD_NUM: " << periodNum << std::endl;
    log << " PERIOD_LEN_[mm]: " << periodLen << std::endl;
    log << " HARMONIC:" << harmonic << std::endl;
    log << std::endl;
    log << "/********** ELECTRON BEAM PARAMETERS (INPUT) **********/" << std::endl;
    log << " SIGMAX_[um]: " << sigmaX << std::endl;
    log << " SIGMAXP_[urad]: " << sigmaXp << std::endl;
    log << " SIGMAY_[um]: " << sigmaY << std::endl;
    log << " SIGMAYP_[um]: " << sigmaYp << std::endl;  // an angle in urad under this label
    log << " ENERGY_SPREAD: " << energySpread << std::endl;
    log << " NMC: " << nmc << std::endl;
    log << std::endl;
    log << "/********** OBSERVER PARAMETERS (INPUT) **********/" << std::endl;
    log << " MESH_SIZE: " << meshSize << std::endl;
    log << " PIXEL_SIZE_[um]: " << pixelSize << std::endl;
    log << " Z_[m]: " << z << std::endl;
    log << " LAMBDA_OBS_[nm]: " << lambdaObs << std::endl;
    log << " PLANE: " << plane << std::endl;
    log << " REFERENCE_POINT: " << referencePoint << std::endl;
    log << " X0: " << x0 << std::endl;
    log << " Y0: " << y0 << std::endl;
    log << std::endl;
    log << "/********** UNDULATOR PARAMETERS (DERIVED) **********/" << std::endl;
    log << " UNDULATOR_LENGTH_[m]: " << undulatorLength << std::endl;
    log << " 1st_HARMONIC_LAMBDA[nm]: " << lambda1 << std::endl;
    log << " 1st_HARMONIC_PHOTON_ENERGY_[keV]: " << photonEnergy1 << std::endl;
    log << " RESONANT_LAMBDA_[nm]: " << lambdaRes << std::endl;
    log << " RESONANT_PHOTON_ENERGY_[keV]: " << photonEnergyRes << std::endl;
    log << " OBSERVED_PHOTON_ENERGY_[keV]: " << photonEnergyObs << std::endl;
    log << " DETUNING: " << detuning << std::endl;
    log << std::endl;
    log << "/********** REDUCED PARAMETERS **********/" << std::endl;
    log << " SCALING_TRANSVERSE_[um]: " << scalingTransverse << std::endl;
    log << " SCALING_ANGULAR_[urad]: " << scalingAngular << std::endl;
    log << " HAT_Z: " << hatZ << std::endl;
    log << " HAT_C: " << hatC << std::endl;
    log << " HAT_N_X: " << hatNx << std::endl;
    log << " HAT_D_X: " << hatDx << std::endl;
    log << " HAT_N_Y: " << hatNy << std::endl;
    log << " HAT_D_Y: " << hatDy << std::endl;
    log << " HAT_ENERGY_SPREAD: " << hatEnergySpread << std::endl;

    log.close();
    if (log.fail()) korvu::fatalError(" Unable to write " + fileName + "\n");

    std::cout << "done" << std::endl;
}
