// The parameter log, outputLog.txt.
#include "KORVU_Class.h"

void Simulation::saveParameters() { saveParameters("outputLog.txt"); }
void Simulation::saveParameters(std::string) {}
