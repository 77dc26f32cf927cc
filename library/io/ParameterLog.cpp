/*
 * Writes the run's parameters as titled sections of label and value lines. The input sections are
 * driven by the registry, whose order decides where titles and blank lines fall, while the derived
 * and reduced sections come from two fixed tables. All values pass through one open stream, so the
 * order of the statements is the order of the log.
 */
#include "io/ParameterLog.h"

#include "io/TextFile.h"
#include "model/InputRegistry.h"

namespace korvu {

const char* const kParameterLogFile = "outputLog.txt";

namespace {

// The input sections, one per configuration file, in the registry's order.
const char* sectionTitle(InputFile file) {
    switch (file) {
        case InputFile::Undulator: return "/********** UNDULATOR PARAMETERS (INPUT) **********/";
        case InputFile::ElectronBeam: return "/********** ELECTRON BEAM PARAMETERS (INPUT) **********/";
        case InputFile::Observer: return "/********** OBSERVER PARAMETERS (INPUT) **********/";
    }
    return "";
}

void writeValue(std::ostream& log, const InputKey& key, const Inputs& inputs, const DerivedParameters& d) {
    // A key with a logged member prints that derived quantity in place of the input, whatever the
    // key's type, so this test must precede the switch.
    if (key.logged != nullptr) {
        log << d.*key.logged;
        return;
    }
    switch (key.type) {
        case InputType::Real: log << realValue(key, inputs); break;
        case InputType::Integer: log << integerValue(key, inputs); break;
        case InputType::Word: log << key.word(inputs); break;
    }
}

// The derived sections: a title, then label and value per line.
struct DerivedLine {
    const char* label;
    // A pointer to member lets the tables stay constant: each line is applied to the
    // DerivedParameters passed to the call.
    double DerivedParameters::*value;
};

const DerivedLine kUndulatorDerived[] = {
    {" UNDULATOR_LENGTH_[m]: ", &DerivedParameters::undulatorLength},
    {" 1st_HARMONIC_LAMBDA[nm]: ", &DerivedParameters::lambda1},
    {" 1st_HARMONIC_PHOTON_ENERGY_[keV]: ", &DerivedParameters::photonEnergy1},
    {" RESONANT_LAMBDA_[nm]: ", &DerivedParameters::lambdaRes},
    {" RESONANT_PHOTON_ENERGY_[keV]: ", &DerivedParameters::photonEnergyRes},
    {" OBSERVED_PHOTON_ENERGY_[keV]: ", &DerivedParameters::photonEnergyObs},
    {" DETUNING: ", &DerivedParameters::detuning},
};

const DerivedLine kReduced[] = {
    {" SCALING_TRANSVERSE_[um]: ", &DerivedParameters::scalingTransverse},
    {" SCALING_ANGULAR_[urad]: ", &DerivedParameters::scalingAngular},
    {" HAT_Z: ", &DerivedParameters::hatZ},
    {" HAT_C: ", &DerivedParameters::hatC},
    {" HAT_N_X: ", &DerivedParameters::hatNx},
    {" HAT_D_X: ", &DerivedParameters::hatDx},
    {" HAT_N_Y: ", &DerivedParameters::hatNy},
    {" HAT_D_Y: ", &DerivedParameters::hatDy},
    {" HAT_ENERGY_SPREAD: ", &DerivedParameters::hatEnergySpread},
};

}  // namespace

void writeParameterLog(const std::string& fileName, const Inputs& inputs, const DerivedParameters& d,
                       const std::vector<std::string>& extra) {
    TextFile log = openTextFile(fileName);

    // The fixed pairs of the files (the trailing ones are not in this log).
    std::vector<InputKey> keys;
    // Filtering first lets the loop below compare direct neighbours; a trailing key still in the
    // list could be the last of its file and take the blank line with it.
    for (const InputKey& key : inputKeys())
        if (!key.trailing) keys.push_back(key);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const InputKey& key = keys[i];
        // Keys of one file must be adjacent in the registry, or its title would be repeated. For
        // files A, A, B the titles precede keys 0 and 2, and blank lines follow keys 1 and 2.
        // Testing i == 0 first keeps keys[i - 1] within the list.
        if (i == 0 || key.file != keys[i - 1].file) log << sectionTitle(key.file) << std::endl;
        log << key.logLabel;
        writeValue(log, key, inputs, d);
        log << std::endl;
        if (i + 1 == keys.size() || keys[i + 1].file != key.file) log << std::endl;
    }
    log << "/********** UNDULATOR PARAMETERS (DERIVED) **********/" << std::endl;
    for (const DerivedLine& line : kUndulatorDerived) log << line.label << d.*line.value << std::endl;
    log << std::endl;
    log << "/********** REDUCED PARAMETERS **********/" << std::endl;
    for (const DerivedLine& line : kReduced) log << line.label << d.*line.value << std::endl;
    for (const std::string& line : extra) log << line << std::endl;

    closeTextFile(log);
}

}  // namespace korvu
