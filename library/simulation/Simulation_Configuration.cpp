// configure: the three configuration files (io/ConfigFiles.h), then the
// derived parameters again.
#include <iostream>

#include "KORVU_Class.h"
#include "io/ConfigFiles.h"
#include "simulation/FacadeSupport.h"

namespace {

// Reads one file over the fields (a file that ends early keeps them); the
// observer file also sets the plane and reference point words.
void readInto(Simulation& s, void (*read)(korvu::Inputs&, const std::string&), bool withWords) {
    korvu::facade::guarded([&] {
        korvu::Inputs in = korvu::facade::numericInputsOf(s);
        read(in, "");
        korvu::facade::storeInputs(s, in, withWords);
    });
}

}  // namespace

void Simulation::configure() {
    std::cout << " Configuring KORVU ... " << std::flush;
    readUndulatorConfig();
    readElectronBeamConfig();
    readObserverConfig();
    computeDerivedParameters();
    std::cout << "done" << std::endl;
}

void Simulation::readUndulatorConfig() { readInto(*this, korvu::readUndulatorConfig, false); }
void Simulation::readElectronBeamConfig() { readInto(*this, korvu::readElectronBeamConfig, false); }
void Simulation::readObserverConfig() { readInto(*this, korvu::readObserverConfig, true); }
