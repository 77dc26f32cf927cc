// The refusals of the run layer and of the readers that keep a run from
// hanging, growing without bound or writing values that are not finite: each
// with its exact message.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "beam/PhaseSpace.h"
#include "io/PhaseSpaceFile.h"
#include "model/PairMesh.h"
#include "coherence/Quadrature.h"
#include "common/Error.h"
#include "io/ConfigFiles.h"
#include "model/Inputs.h"
#include "model/Parameters.h"
#include "run/Run.h"
#include "run/RunRequest.h"
#include "support/TestSupport.h"

using namespace korvu::test;

namespace {

using korvu::RunKind;
using korvu::RunMethod;
using korvu::RunRequest;

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const korvu::Error& e) {
        return e.what();
    }
    return "(no error)";
}

// The shipped inputs (the defaults) on a small mesh.
RunRequest request(RunKind kind = RunKind::Cut) {
    RunRequest r;
    r.kind = kind;
    r.inputs.observer.meshSize = 8;
    r.inputs.beam.nmc = 200;
    r.beam = korvu::BeamSource::fromSeed(5);
    return r;
}

// Inputs whose derived or reduced values are not finite (or so far out that
// their squares are not): refused by validate() in both front ends' words
// and by run() before any work, naming the inputs.
TEST(RunChecks, InputsBeyondTheRangeOfTheComputationAreRefusedByName) {
    const std::string range = " and within 1e-50 .. 1e50";
    struct Case {
        const char* what;
        std::function<void(RunRequest&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"Z=0", [](RunRequest& r) { r.inputs.observer.z = 0.0; },
         "Invalid input Z: the reduced distance Z / undulator length must not be zero and in magnitude within "
         "1e-50 .. 1e50"},
        {"Z=1e-320", [](RunRequest& r) { r.inputs.observer.z = 1e-320; },
         "Invalid input Z: the reduced distance Z / undulator length must not be zero and in magnitude within "
         "1e-50 .. 1e50"},
        {"LAMBDA_OBS=0", [](RunRequest& r) { r.inputs.observer.lambdaObs = 0.0; },
         "Invalid input LAMBDA_OBS: the observed wavelength and frequency must be positive" + range},
        {"LAMBDA_OBS=1e-100 (map)",
         [](RunRequest& r) {
             r.kind = RunKind::Map;
             r.inputs.observer.lambdaObs = 1e-100;
         },
         "Invalid input LAMBDA_OBS: the observed wavelength and frequency must be positive" + range},
        {"PERIOD_NUM=0", [](RunRequest& r) { r.inputs.undulator.periodNum = 0; },
         "Invalid input PERIOD_NUM: the undulator length must be positive" + range},
        {"PERIOD_LEN=-1", [](RunRequest& r) { r.inputs.undulator.periodLen = -1.0; },
         "Invalid input PERIOD_LEN: the undulator length must be positive" + range},
        {"GAMMA=0", [](RunRequest& r) { r.inputs.undulator.gamma = 0.0; },
         "Invalid input GAMMA: the wavelength of the first harmonic must be positive" + range},
        {"GAMMA=1e308 (quadrature)",
         [](RunRequest& r) {
             r.method = RunMethod::Quadrature;
             r.beam = korvu::BeamSource::fromClock();
             r.inputs.undulator.gamma = 1e308;
         },
         "Invalid input GAMMA: the wavelength of the first harmonic must be positive" + range},
        {"K=1e308 (planar)",
         [](RunRequest& r) {
             r.field = "planar";
             r.inputs.undulator.K = 1e308;
         },
         "Invalid input K: the wavelength of the first harmonic must be positive" + range},
        {"HARMONIC=-1", [](RunRequest& r) { r.inputs.undulator.harmonic = -1; },
         "Invalid input HARMONIC: the harmonic must be odd and positive"},
        {"SIGMAX=1e200 (quadrature)",
         [](RunRequest& r) {
             r.method = RunMethod::Quadrature;
             r.beam = korvu::BeamSource::fromClock();
             r.inputs.beam.sigmaX = 1e200;
         },
         "Invalid input SIGMAX: the reduced beam size must be within 1e50"},
        {"SIGMAYP=-1e300", [](RunRequest& r) { r.inputs.beam.sigmaYp = -1e300; },
         "Invalid input SIGMAYP: the reduced beam divergence must be within 1e50"},
        {"ENERGY_SPREAD=1e100", [](RunRequest& r) { r.inputs.beam.energySpread = 1e100; },
         "Invalid input ENERGY_SPREAD: the reduced energy spread must be within 1e50"},
        {"X0=1e308", [](RunRequest& r) { r.inputs.observer.x0 = 1e308; },
         "Invalid input X0: the observation point is beyond the range of the far field"},
        {"Y0=-1e100 (modes)",
         [](RunRequest& r) {
             r.kind = RunKind::Modes;
             r.modes = 2;
             r.inputs.observer.y0 = -1e100;
         },
         "Invalid input Y0: the observation point is beyond the range of the far field"},
        {"PIXEL_SIZE=1e300", [](RunRequest& r) { r.inputs.observer.pixelSize = 1e300; },
         "Invalid input PIXEL_SIZE, MESH_SIZE: the mesh reaches beyond the range of the far field"},
        {"PIXEL_SIZE=-1 (length)",
         [](RunRequest& r) {
             r.kind = RunKind::Length;
             r.inputs.observer.pixelSize = -1.0;
         },
         "Invalid input PIXEL_SIZE: the pixel must be positive"},
        {"PIXEL_SIZE=0 (modes)",
         [](RunRequest& r) {
             r.kind = RunKind::Modes;
             r.modes = 2;
             r.inputs.observer.pixelSize = 0.0;
         },
         "Invalid input PIXEL_SIZE: the pixel must be positive"},
    };
    for (const Case& c : cases) {
        RunRequest r = request();
        c.change(r);
        EXPECT_EQ(messageOf([&] { r.validate(korvu::commandLineWords()); }), c.message) << c.what;
        EXPECT_EQ(messageOf([&] { r.validate(korvu::pythonWords()); }), c.message) << c.what;
        EXPECT_EQ(messageOf([&] { korvu::run(r); }), c.message) << c.what;
    }
    // The shipped inputs and plain variations of them run.
    for (const double z : {33.0, 2.0, -33.0}) {
        RunRequest r = request();
        r.inputs.observer.z = z;
        EXPECT_EQ(messageOf([&] { r.validate(); }), "(no error)") << z;
    }
}

// Particles that no value of the far field can be formed from: no result that
// is not finite leaves the run.
TEST(RunChecks, AResultThatIsNotFiniteIsRefused) {
    RunRequest r = request();
    korvu::PhaseSpace particles(64);
    for (int c = 0; c < korvu::kComponents; ++c)
        for (int i = 0; i < particles.count(); ++i) particles.column(c)[i] = c == 0 ? 1e300 : 0.0;
    r.beam = korvu::BeamSource::fromParticles(particles);
    EXPECT_EQ(messageOf([&] { korvu::run(r); }),
              "The computation gave values that are not finite (the inputs or the beam are beyond the range it can "
              "represent)");
}

// The cost of a mode request beyond the dense limit: 16 (4 n r + r^2) bytes
// and 8 x 2 x n x r x 5 operations per particle for a subspace of r = min(n,
// 2 K + 10) vectors; at most (4096 - 10) / 2 = 2043 modes.
TEST(RunChecks, AModeRequestOfHoursIsRefusedWithItsCost) {
    EXPECT_EQ(messageOf([] { korvu::checkModesCost(16384, 16384); }),
              "Invalid variable MODES (16384 modes of 16384 points need a subspace of 16384 vectors: 21.5 GB and "
              "about 2.1e+10 operations per particle of the beam; beyond 1024 points at most 2043 modes)");
    EXPECT_EQ(messageOf([] { korvu::checkModesCost(2044, 8192); }),
              "Invalid variable MODES (2044 modes of 8192 points need a subspace of 4098 vectors: 2.4 GB and about "
              "2.7e+09 operations per particle of the beam; beyond 1024 points at most 2043 modes)");
    EXPECT_EQ(messageOf([] { korvu::checkModesCost(4096, 4096); }), "(no error)");  // a subspace of 4096
    EXPECT_EQ(messageOf([] { korvu::checkModesCost(2043, 16384); }), "(no error)");
    EXPECT_EQ(messageOf([] { korvu::checkModesCost(1024, 1024); }), "(no error)");  // dense
    RunRequest r = request(RunKind::Modes);
    r.inputs.observer.plane = korvu::Plane::Map;
    r.inputs.observer.meshSize = 128;
    r.modes = 16384;
    EXPECT_EQ(messageOf([&] { r.validate(); }).substr(0, 40), "Invalid variable MODES (16384 modes of 1");
}

// Z near the undulator: a warning with the ratio (0.5 / 1.9872 = 0.25161...),
// also in the log's sections.
TEST(RunChecks, ZNearTheUndulatorWarns) {
    RunRequest r = request();
    r.inputs.observer.z = 0.5;
    const std::string warning =
        "Z is 0.25161 times the undulator length (1.9872 m); the far field holds for Z much larger than it (here "
        "less than 10 times)";
    EXPECT_EQ(korvu::runWarnings(r), std::vector<std::string>{warning});
    const korvu::RunResult result = korvu::run(r);
    EXPECT_EQ(result.warnings, std::vector<std::string>{warning});
    EXPECT_EQ(result.logSections, (std::vector<std::string>{"", "/********** WARNINGS **********/", " " + warning}));
    r.inputs.observer.z = 33.0;  // 16.6 undulator lengths
    EXPECT_TRUE(korvu::runWarnings(r).empty());
    r.inputs.observer.z = 19.0;  // 9.56
    EXPECT_EQ(korvu::runWarnings(r).size(), 1u);
}

// The quadrature: refusals before any work, and a bound on its refinements.
TEST(QuadratureChecks, RefusalsAndTheBoundOnTheRefinements) {
    korvu::Inputs in;
    in.observer.meshSize = 1;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PairMesh cut = korvu::pairMesh(in.observer, d);
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string message;
    };
    const Case cases[] = {
        {"infinite size",
         [&] {
             korvu::DerivedParameters e = d;
             e.hatNx = INFINITY;
             korvu::coherenceCutQuadrature(e, cut);
         },
         "Invalid reduced parameters for the quadrature (not finite)"},
        {"a spread the rule cannot resolve",
         [&] {
             korvu::DerivedParameters e = d;
             e.hatDy = 2e13;
             korvu::coherenceCutQuadrature(e, cut);
         },
         "Invalid reduced parameters for the quadrature (a reduced angular spread above 1e13)"},
        {"NaN spread",
         [&] {
             korvu::DerivedParameters e = d;
             e.hatEnergySpread = NAN;
             korvu::coherenceCutQuadrature(e, cut);
         },
         "Invalid reduced parameters for the quadrature (not finite)"},
        {"the largest map (46340^2 pairs: over 250 GB)",
         [&] {
             korvu::ObserverInputs o = in.observer;
             o.plane = korvu::Plane::Map;
             o.meshSize = 46340;
             korvu::coherenceMapQuadrature(d, korvu::pairMesh(o, d));
         },
         "Unable to allocate quadrature memory"},
        {"a tolerance no rule reaches",
         [&] {
             korvu::QuadratureOptions o;
             o.tolerance = 1e-300;
             korvu::coherenceCutQuadrature(d, cut, o);
         },
         "Quadrature did not reach the tolerance 1e-300 in 6 refinements"},
        {"its text exactly",
         [&] {
             korvu::QuadratureOptions o;
             o.tolerance = 1.25e-17;
             korvu::coherenceCutQuadrature(d, cut, o);
         },
         "Quadrature did not reach the tolerance 1.25e-17 in 6 refinements"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.run), c.message) << c.what;
}

// Within a refinement level the quadrature reports every tile of its node
// sums (a block of axis pairs by a block of 1024 nodes): level L has at least
// 2 x 4 panels x 4^L x 64 nodes, so at least 4^L / 2 tiles, and a stop asked
// for at the first report of a level ends the run there.
TEST(QuadratureChecks, ReportsWithinEachLevelAndStopsWithinIt) {
    const int all = omp_get_max_threads();
    omp_set_num_threads(1);  // every tile on the calling thread
    korvu::Inputs in;
    in.observer.meshSize = 16;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PairMesh cut = korvu::pairMesh(in.observer, d);
    const long long pairs = 16;
    std::map<long long, int> callsPerLevel;
    std::vector<std::pair<long long, long long>> calls;
    korvu::QuadratureOptions o;
    o.tolerance = 1e-300;  // never met: every level is computed
    o.progress = [&](long long done, long long total) {
        calls.emplace_back(done, total);
        const long long level = (done - 1) / pairs;  // done runs over (level pairs, (level + 1) pairs]
        ++callsPerLevel[level];
        return level < 3;
    };
    EXPECT_EQ(messageOf([&] { korvu::coherenceCutQuadrature(d, cut, o); }), "Interrupted");
    omp_set_num_threads(all);
    for (const auto& [done, total] : calls) EXPECT_EQ(total, 7 * pairs);
    for (long long level = 0; level < 3; ++level)
        EXPECT_GE(callsPerLevel[level], std::max(1LL, (1LL << (2 * level)) / 2)) << "level " << level;
    EXPECT_EQ(callsPerLevel[3], 1) << "the stop at the first report of level 3";
    EXPECT_EQ(callsPerLevel.size(), 4u);
}

// What the readers refuse before reading: a device, a FIFO (whose open would
// wait for a writer), a directory (as before), a link to a device, a file
// larger than memory (sparse: no disk used); and beam values whose squares
// leave the range of double precision.
TEST(ReaderChecks, WhatIsNotARegularFileOrCannotBeHeld) {
    ScopedWorkDir work;
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    ASSERT_EQ(mkdir("beams", 0755), 0);
    ASSERT_EQ(symlink("/dev/zero", "zero-link"), 0);
    {
        std::FILE* f = std::fopen("huge.txt", "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), 1LL << 42), 0);  // 4 TB
        std::fclose(f);
    }
    writeFile("large.txt", "1e-6 0 0 0 0\n1e-6 0 0 0 0\n0 0 -1e150 0 0\n");
    writeFile("almost.txt", "9.9e149 0 0 0 0\n");
    const korvu::DerivedParameters d = korvu::deriveParameters(korvu::Inputs{});
    struct Case {
        std::string file, message;
    };
    const Case cases[] = {
        {"/dev/zero", "Unable to open /dev/zero (not a regular file)"},
        {"fifo", "Unable to open fifo (not a regular file)"},
        {"zero-link", "Unable to open zero-link (not a regular file)"},
        {"beams", "Unable to open beams"},
        {"missing.txt", "Unable to open missing.txt"},
        {"huge.txt", "Unable to allocate phase space file memory"},
        {"large.txt", "Invalid phase space file large.txt (record 3: a value of magnitude 1e150 or more)"},
        {"almost.txt", "(no error)"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf([&] { korvu::readBeamFile(c.file, d); }), c.message) << c.file;
    // The run reads its share the same way.
    RunRequest r = request();
    r.beam = korvu::BeamSource::fromFile("large.txt");
    EXPECT_EQ(messageOf([&] { korvu::run(r); }),
              "Invalid phase space file large.txt (record 3: a value of magnitude 1e150 or more)");
    r.beam = korvu::BeamSource::fromFile("fifo");
    EXPECT_EQ(messageOf([&] { korvu::run(r); }), "Unable to open fifo (not a regular file)");

    // A configuration file linked to a device, or a FIFO.
    ASSERT_EQ(symlink("/dev/zero", "__configUndulator.txt"), 0);
    korvu::Inputs in;
    EXPECT_EQ(messageOf([&] { korvu::readConfiguration(in); }),
              "Unable to open __configUndulator.txt (not a regular file)");
    ASSERT_EQ(mkfifo("__configElectronBeam.txt", 0600), 0);
    EXPECT_EQ(messageOf([&] { korvu::readElectronBeamConfig(in); }),
              "Unable to open __configElectronBeam.txt (not a regular file)");
}

}  // namespace
