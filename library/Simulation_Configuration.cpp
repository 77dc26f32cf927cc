// The three configuration files of a run.
#include "KORVU_Class.h"

void Simulation::configure() {}
void Simulation::readUndulatorConfig() {}
void Simulation::readElectronBeamConfig() {}
void Simulation::readObserverConfig() {}
