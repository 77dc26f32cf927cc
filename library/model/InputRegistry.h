// The registry of inputs: one entry per input of model/InputKeys.h, with its
// key, type, configuration file and position, unit, log label, Python name
// and its place in korvu::Inputs. The configuration reader and --set
// (io/ConfigFiles.h), the parameter log (io/ParameterLog.h), korvu.Inputs in
// Python and class Simulation's copy of its fields go through it.
#ifndef KORVU_MODEL_INPUT_REGISTRY_H
#define KORVU_MODEL_INPUT_REGISTRY_H

#include <cstdint>
#include <string>
#include <vector>

#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu {

enum class InputType { Real, Integer, Word };  // double, std::int32_t, a word's enum

// The configuration files, in the order they are read; each is a member of
// korvu::Inputs (undulator, beam, observer).
enum class InputFile { Undulator, ElectronBeam, Observer };

struct InputKey {
    const char* key;        // "GAMMA"
    InputType type;
    InputFile file;
    int position;           // its place among the values of its file, from 0
    const char* unit;       // as the files hold it, "" for none
    const char* logLabel;   // the log's text before the value
    double DerivedParameters::*logged;  // the derived value the log shows instead, or nullptr
    const char* attribute;  // Python
    const char* doc;        // Python
    // Its place in the inputs, by type; the others are nullptr.
    double* (*real)(Inputs&);
    std::int32_t* (*integer)(Inputs&);
    const char* (*word)(const Inputs&);            // the word of its value
    void (*setWord)(Inputs&, const char* text);    // Error (the word's message) for any other text
    // A trailing pair of its file (model/InputKeys.h): read by
    // readConfiguration only, not by the example programs, and not in their log.
    bool trailing = false;
};

// Every input: the undulator file's, the electron beam file's, the observer
// file's, each in its file's order.
const std::vector<InputKey>& inputKeys();
// The input of `key` ("GAMMA"), nullptr when there is none.
const InputKey* findInputKey(const std::string& key);

double realValue(const InputKey& key, const Inputs& inputs);
std::int32_t integerValue(const InputKey& key, const Inputs& inputs);

// Sets the input from its text, with the files' acceptance. A number must be
// exactly one token that the formatted extraction of its type, in the classic
// C locale, consumes entirely (an integer within 32 bits): false, and the
// input unchanged, otherwise. Setting LAMBDA_OBS also resets PHOTON_ENERGY
// (the one set last decides the observed wavelength). A word throws its own message for any text
// that is not one of its words ("Invalid variable PLANE").
bool setFromText(const InputKey& key, Inputs& inputs, const std::string& text);

}  // namespace korvu

#endif
