// A Simulation constructed and deleted without its console lines reaching the
// test output, for tests that look only at the output of the operations. A
// phase space the test left allocated is released with it.
#ifndef KORVU_QUIET_SIMULATION_H
#define KORVU_QUIET_SIMULATION_H

#include <gtest/gtest.h>

#include "KORVU_Class.h"

namespace korvu::test {

class QuietSimulation {
public:
    QuietSimulation() {
        testing::internal::CaptureStdout();
        simulation_ = new Simulation();
        testing::internal::GetCapturedStdout();
    }
    ~QuietSimulation() {
        testing::internal::CaptureStdout();
        if (simulation_->hostPhaseSpace[0] != nullptr) simulation_->freePhaseSpace();
        delete simulation_;
        testing::internal::GetCapturedStdout();
    }
    QuietSimulation(const QuietSimulation&) = delete;
    QuietSimulation& operator=(const QuietSimulation&) = delete;
    Simulation& operator*() const { return *simulation_; }
    Simulation* operator->() const { return simulation_; }

private:
    Simulation* simulation_;
};

}  // namespace korvu::test

#endif
