// Helpers for tests of the Simulation object: quiet construction, field
// tables for comparing whole parameter states bit for bit, and an in-process
// view of a fatal error.
#ifndef KORVU_TEST_SIMULATION_HELPERS_H
#define KORVU_TEST_SIMULATION_HELPERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulation/Fatal.h"
#include "KORVU_Class.h"

namespace korvu::test {

struct DoubleField {
    const char* name;
    double Simulation::*member;
};

struct IntField {
    const char* name;
    std::int32_t Simulation::*member;
};

// The inputs, in declared order.
inline const std::vector<DoubleField>& inputDoubleFields() {
    static const std::vector<DoubleField> fields = {
        {"gamma", &Simulation::gamma},
        {"K", &Simulation::K},
        {"periodLen", &Simulation::periodLen},
        {"lambdaObs", &Simulation::lambdaObs},
        {"pixelSize", &Simulation::pixelSize},
        {"z", &Simulation::z},
        {"x0", &Simulation::x0},
        {"y0", &Simulation::y0},
        {"sigmaX", &Simulation::sigmaX},
        {"sigmaXp", &Simulation::sigmaXp},
        {"sigmaY", &Simulation::sigmaY},
        {"sigmaYp", &Simulation::sigmaYp},
        {"energySpread", &Simulation::energySpread},
    };
    return fields;
}

inline const std::vector<IntField>& inputIntFields() {
    static const std::vector<IntField> fields = {
        {"periodNum", &Simulation::periodNum},
        {"harmonic", &Simulation::harmonic},
        {"meshSize", &Simulation::meshSize},
        {"nmc", &Simulation::nmc},
    };
    return fields;
}

// The derived and reduced values (everything computeDerivedParameters writes
// except lambdaObs).
inline const std::vector<DoubleField>& derivedFields() {
    static const std::vector<DoubleField> fields = {
        {"undulatorLength", &Simulation::undulatorLength},
        {"lambda1", &Simulation::lambda1},
        {"omega1", &Simulation::omega1},
        {"photonEnergy1", &Simulation::photonEnergy1},
        {"lambdaRes", &Simulation::lambdaRes},
        {"omegaRes", &Simulation::omegaRes},
        {"photonEnergyRes", &Simulation::photonEnergyRes},
        {"omegaObs", &Simulation::omegaObs},
        {"photonEnergyObs", &Simulation::photonEnergyObs},
        {"detuning", &Simulation::detuning},
        {"scalingTransverse", &Simulation::scalingTransverse},
        {"scalingAngular", &Simulation::scalingAngular},
        {"scalingEnergy", &Simulation::scalingEnergy},
        {"hatZ", &Simulation::hatZ},
        {"hatC", &Simulation::hatC},
        {"hatNx", &Simulation::hatNx},
        {"hatNy", &Simulation::hatNy},
        {"hatDx", &Simulation::hatDx},
        {"hatDy", &Simulation::hatDy},
        {"hatEnergySpread", &Simulation::hatEnergySpread},
    };
    return fields;
}

inline std::uint64_t bitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Bit-for-bit equality of two doubles (NaN equals the same NaN, 0 differs from -0).
#define EXPECT_SAME_DOUBLE(actual, expected, what)                            \
    EXPECT_EQ(::korvu::test::bitsOf(actual), ::korvu::test::bitsOf(expected)) \
        << (what) << ": " << ::testing::PrintToString(actual) << " vs expected " << ::testing::PrintToString(expected)

// Every input, the two words, and every derived and reduced value, bit for bit.
inline void expectSameParameters(const Simulation& actual, const Simulation& expected) {
    for (const auto& f : inputDoubleFields()) EXPECT_SAME_DOUBLE(actual.*f.member, expected.*f.member, f.name);
    for (const auto& f : derivedFields()) EXPECT_SAME_DOUBLE(actual.*f.member, expected.*f.member, f.name);
    for (const auto& f : inputIntFields()) EXPECT_EQ(actual.*f.member, expected.*f.member) << f.name;
    EXPECT_STREQ(actual.plane, expected.plane);
    EXPECT_STREQ(actual.referencePoint, expected.referencePoint);
}

// A Simulation whose construction and destruction lines are swallowed.
struct QuietDelete {
    void operator()(Simulation* s) const {
        testing::internal::CaptureStdout();
        delete s;
        testing::internal::GetCapturedStdout();
    }
};
using QuietSimulation = std::unique_ptr<Simulation, QuietDelete>;

inline QuietSimulation quietSimulation() {
    testing::internal::CaptureStdout();
    QuietSimulation s(new Simulation());
    testing::internal::GetCapturedStdout();
    return s;
}

// Runs `action` in this process with fatal errors turned into an exception
// and returns everything it wrote to standard output, with a flag telling
// whether it ended through a fatal error. (The exit code of the real path is
// checked by EXPECT_FATAL tests; this one lets a test inspect the state.)
struct Outcome {
    bool fatal = false;
    std::string output;
};

inline Outcome runCatchingFatal(const std::function<void()>& action) {
    struct FatalExit {};
    Outcome outcome;
    korvu::setFatalExitHook([](int) { throw FatalExit{}; });
    testing::internal::CaptureStdout();
    try {
        action();
    } catch (const FatalExit&) {
        outcome.fatal = true;
    }
    outcome.output = testing::internal::GetCapturedStdout();
    korvu::setFatalExitHook(nullptr);
    return outcome;
}

}  // namespace korvu::test

#endif
