/*
 * Moves values between the fields of Simulation and the core's plain structs, in both directions.
 * Inputs go through one table, kFields, which pairs each registry key with a field; copyFields and
 * storeInputs walk that same table, so a new row serves both ways. Constants and derived
 * parameters are copied member by member instead. The field lambdaObs belongs to both groups: it
 * is read as an input and overwritten with the derived result.
 */
#include "simulation/FacadeSupport.h"

#include <cstring>

#include "model/InputRegistry.h"

namespace korvu::facade {

namespace {

// Simulation's field of each input it has, by key (the keys and types are
// the registry's, model/InputKeys.h; every key here is one of them); an
// input without a field keeps its default in the inputs formed here.
struct Field {
    // Each row sets exactly one of the three accessors and leaves the others null; the loops test
    // for null to pick the type. NMC, for example, has only `integer`, so only the integer branch
    // copies it.
    const char* key;
    double Simulation::*real;
    std::int32_t Simulation::*integer;
    // Takes a non-const Simulation because storeInputs writes through the returned buffer.
    char* (*word)(Simulation&);
};

// PLANE stands before REFERENCE_POINT so that, with both texts invalid, the plane's message is the
// one thrown.
const Field kFields[] = {
    {"GAMMA", &Simulation::gamma, nullptr, nullptr},
    {"K", &Simulation::K, nullptr, nullptr},
    {"PERIOD_NUM", nullptr, &Simulation::periodNum, nullptr},
    {"PERIOD_LEN", &Simulation::periodLen, nullptr, nullptr},
    {"HARMONIC", nullptr, &Simulation::harmonic, nullptr},
    {"SIGMAX", &Simulation::sigmaX, nullptr, nullptr},
    {"SIGMAXP", &Simulation::sigmaXp, nullptr, nullptr},
    {"SIGMAY", &Simulation::sigmaY, nullptr, nullptr},
    {"SIGMAYP", &Simulation::sigmaYp, nullptr, nullptr},
    {"ENERGY_SPREAD", &Simulation::energySpread, nullptr, nullptr},
    {"NMC", nullptr, &Simulation::nmc, nullptr},
    {"MESH_SIZE", nullptr, &Simulation::meshSize, nullptr},
    {"PIXEL_SIZE", &Simulation::pixelSize, nullptr, nullptr},
    {"Z", &Simulation::z, nullptr, nullptr},
    {"LAMBDA_OBS", &Simulation::lambdaObs, nullptr, nullptr},
    {"PLANE", nullptr, nullptr, [](Simulation& s) -> char* { return s.plane; }},
    {"REFERENCE_POINT", nullptr, nullptr, [](Simulation& s) -> char* { return s.referencePoint; }},
    {"X0", &Simulation::x0, nullptr, nullptr},
    {"Y0", &Simulation::y0, nullptr, nullptr},
};

// The lookup result is dereferenced unchecked, so a key in kFields must match the registry's
// spelling.
const InputKey& keyOf(const Field& f) { return *findInputKey(f.key); }

// The fields into `in`; the words only when `withWords`, the plane first,
// each throwing its message for text that is none of its words.
void copyFields(const Simulation& s, Inputs& in, bool withWords) {
    Simulation& fields = const_cast<Simulation&>(s);  // read only
    for (const Field& f : kFields) {
        const InputKey& key = keyOf(f);
        if (f.real != nullptr) *key.real(in) = s.*f.real;
        if (f.integer != nullptr) *key.integer(in) = s.*f.integer;
        if (f.word != nullptr && withWords) key.setWord(in, f.word(fields));
    }
}

}  // namespace

Inputs numericInputsOf(const Simulation& s) {
    Inputs in;
    copyFields(s, in, false);
    return in;
}

Inputs inputsOf(const Simulation& s) {
    Inputs in;
    copyFields(s, in, true);
    return in;
}

void storeInputs(Simulation& s, const Inputs& in, bool withWords) {
    for (const Field& f : kFields) {
        const InputKey& key = keyOf(f);
        if (f.real != nullptr) s.*f.real = realValue(key, in);
        if (f.integer != nullptr) s.*f.integer = integerValue(key, in);
        // The words always fit their fields.
        if (f.word != nullptr && withWords) std::strcpy(f.word(s), key.word(in));
    }
}

Constants constantsOf(const Simulation& s) { return Constants{s.pi, s.speedOfLight, s.hbar}; }

DerivedParameters derivedOf(const Simulation& s) {
    // Positional initialisation: the order here must follow the member order of DerivedParameters,
    // since swapping two doubles would still compile.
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
    // Replaces the input LAMBDA_OBS as well: a negative value that asked for the resonance is gone
    // after this, and a later inputsOf reads the stored wavelength.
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
