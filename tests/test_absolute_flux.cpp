// Absolute units: the on-axis flux density against the closed form evaluated
// by hand, the flux of a filament beam through a wide aperture against the
// central cone's (pi/2) alpha N (dw/w) (I/e) Q_h(K), the numbers of a run
// against one electron's on-axis value, the photon energy against hc / E and
// the rule that the one of PHOTON_ENERGY and LAMBDA_OBS given last decides,
// and the refusals of CURRENT and PHOTON_ENERGY. (The direct radiation
// integral of one electron in these units: test_planar_field.cpp.)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/TestSupport.h"
#include "common/Error.h"
#include "field/UndulatorFlux.h"
#include "io/ConfigFiles.h"
#include "model/Parameters.h"
#include "run/Run.h"

namespace {

constexpr double kPi = 3.141592653589793;

std::string errorOf(const korvu::RunRequest& request) {
    try {
        request.validate(korvu::commandLineWords());
    } catch (const korvu::Error& e) {
        return e.what();
    }
    return "";
}

// A filament beam: every particle on the axis, no energy spread.
korvu::Inputs filament() {
    korvu::Inputs in;
    in.beam.sigmaX = in.beam.sigmaXp = in.beam.sigmaY = in.beam.sigmaYp = in.beam.energySpread = 0.0;
    return in;
}

}  // namespace

// F_h(K) and 1.744e14 N^2 E^2 I F_h / Z^2 at the default undulator (h = 7),
// its Bessel values summed by hand from their power series: F_7 = 0.1841432,
// 4.828461e17 ph/s/0.1%bw/mrad^2 (E = 2.98004 GeV, I = 0.2 A); and Q_h.
TEST(UndulatorFlux, ClosedFormAtTheDefaultUndulator) {
    const korvu::Inputs in;
    EXPECT_NEAR(korvu::undulatorBesselFactor(in.undulator.K, 7), 0.18414316634975, 1e-12);
    EXPECT_NEAR(korvu::onAxisFluxDensity(in.undulator.gamma, in.undulator.K, 92, 7, 0.2) / 4.8284607501204e17, 1.0,
                1e-12);
    // The rounded textbook constant 1.744e14 agrees to its four digits.
    const double gev = in.undulator.gamma * 0.51099895e-3;
    EXPECT_NEAR(korvu::onAxisFluxDensity(in.undulator.gamma, in.undulator.K, 92, 7, 0.2) /
                    (1.744e14 * 92 * 92 * gev * gev * 0.2 * 0.18414316634975),
                1.0, 3e-4);
    // K = 1, h = 1: F = (1/1.5^2) [J0(1/6) - J1(1/6)]^2 = 0.368063 and Q = 1.5 F.
    const double j0 = 0.9930676026, j1 = 0.0830443162;  // J0(1/6), J1(1/6) by their series
    EXPECT_NEAR(korvu::undulatorBesselFactor(1.0, 1), (j0 - j1) * (j0 - j1) / 2.25, 1e-8);
    EXPECT_NEAR(korvu::centralConeFactor(1.0, 1), 1.5 * (j0 - j1) * (j0 - j1) / 2.25, 1e-8);
}

// Every run's unit: the flux density of a filament at the centre is one
// electron's on-axis value over Z^2 for both field models; the map's and the
// modes' flux through the mesh is the sum over its cells.
TEST(AbsoluteFlux, FilamentOnAxisIsTheClosedForm) {
    korvu::Inputs in = filament();
    in.beam.nmc = 3;
    in.beam.current = 0.35;
    in.observer.meshSize = 8;
    in.observer.z = 30.0;
    const double onAxis = korvu::onAxisFluxDensity(in.undulator.gamma, in.undulator.K, 92, 7, 0.35);
    for (const char* field : {"sinc", "planar"})
        for (korvu::RunKind kind : {korvu::RunKind::Cut, korvu::RunKind::Map, korvu::RunKind::Modes}) {
            korvu::RunRequest request;
            request.inputs = in;
            request.kind = kind;
            request.field = field;
            request.modes = 2;
            request.beam = korvu::BeamSource::fromSeed(5);
            const korvu::RunResult r = korvu::run(request);
            EXPECT_NEAR(r.absolute.onAxis / onAxis, 1.0, 1e-15);
            EXPECT_NEAR(r.absolute.fluxDensityCentre / (onAxis / 900.0), 1.0, 1e-12) << field;
            EXPECT_EQ(r.absolute.flux.has_value(), kind != korvu::RunKind::Cut);
            EXPECT_EQ(r.absolute.coherentFlux.has_value(), kind == korvu::RunKind::Modes);
            if (kind == korvu::RunKind::Modes) {
                // Fully coherent: all of the flux.
                EXPECT_NEAR(*r.absolute.coherentFlux / *r.absolute.flux, 1.0, 1e-12);
            }
        }
}

// A filament at resonance through an aperture that holds the line's angular
// profile to |nu| = 64: the flux of sinc^2 over all angles is exactly
// 2 pi sigma_r'^2 times the on-axis density, sigma_r' = sqrt(lambda / 2L),
// that is (pi/2) alpha N (dw/w) (I/e) Q_h(K); the aperture misses 1/(pi nu) of
// it at most (0.5 %), the mesh of a tenth of a reduced unit resolves the
// rings. K = 2 and h = 3, where the Bessel factor is far from its small-K form.
TEST(AbsoluteFlux, FilamentFluxIsTheCentralCone) {
    korvu::Inputs in = filament();
    in.undulator.K = 2.0;
    in.undulator.harmonic = 3;
    in.beam.nmc = 1;
    in.observer.plane = korvu::Plane::Map;
    in.observer.referencePoint = korvu::ReferencePoint::ObsPoint;
    in.observer.meshSize = 320;  // half-width 16 reduced units: nu = 64 at the edge
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    in.observer.pixelSize = 0.1 * in.observer.z * d.scalingAngular;
    korvu::RunRequest request;
    request.inputs = in;
    request.kind = korvu::RunKind::Map;
    request.beam = korvu::BeamSource::fromSeed(7);
    const korvu::RunResult r = korvu::run(request);
    const double cone = kPi / 2.0 * korvu::kFineStructure * 92 * 1e-3 * (0.2 / korvu::kElementaryCharge) *
                        korvu::centralConeFactor(2.0, 3);
    EXPECT_GT(*r.absolute.flux / cone, 0.99);
    EXPECT_LT(*r.absolute.flux / cone, 1.0);
}

// PHOTON_ENERGY sets the observed wavelength hc / E; of it and LAMBDA_OBS
// the one given last decides, in file order and then --set order.
TEST(AbsoluteFlux, PhotonEnergyAndTheLastOneGiven) {
    const double hc = 1239.841984;  // eV nm
    korvu::Inputs in;
    korvu::setConfigValue(in, "PHOTON_ENERGY", "8000", "--set");
    EXPECT_NEAR(korvu::deriveParameters(in).lambdaObs, hc / 8000.0, 1e-9);
    EXPECT_NEAR(korvu::deriveParameters(in).photonEnergyObs, 8.0, 1e-9);
    korvu::setConfigValue(in, "LAMBDA_OBS", "0.2", "--set");
    EXPECT_EQ(korvu::deriveParameters(in).lambdaObs, 0.2);
    korvu::setConfigValue(in, "PHOTON_ENERGY", "0", "--set");  // not positive: LAMBDA_OBS decides
    EXPECT_EQ(korvu::deriveParameters(in).lambdaObs, 0.2);
    // The files: LAMBDA_OBS before PHOTON_ENERGY.
    korvu::test::ScopedWorkDir dir;
    korvu::test::writeFile("__configUndulator.txt", korvu::test::defaultUndulatorConfig());
    korvu::test::writeFile("__configElectronBeam.txt", korvu::test::defaultElectronBeamConfig() + "CURRENT 0.5\n");
    korvu::test::writeFile("__configObserver.txt",
                           "MESH_SIZE 256\nPIXEL_SIZE 1.0\nZ 33.0\nLAMBDA_OBS 0.2\nPLANE VER\nREFERENCE_POINT MID_POINT\n"
                           "X0 0\nY0 0\nPHOTON_ENERGY 8000\n");
    korvu::Inputs read;
    korvu::readConfiguration(read);
    EXPECT_EQ(read.beam.current, 0.5);
    EXPECT_NEAR(korvu::deriveParameters(read).lambdaObs, hc / 8000.0, 1e-9);
    korvu::setConfigValue(read, "LAMBDA_OBS", "0.3", "--set");
    EXPECT_EQ(korvu::deriveParameters(read).lambdaObs, 0.3);
    // The programs' reading takes the fixed pairs only.
    korvu::Inputs fixed;
    korvu::readElectronBeamConfig(fixed);
    korvu::readObserverConfig(fixed);
    EXPECT_EQ(fixed.beam.current, 0.2);
    EXPECT_EQ(fixed.observer.photonEnergy, -1.0);
    EXPECT_EQ(korvu::deriveParameters(fixed).lambdaObs, 0.2);
}

TEST(AbsoluteFlux, CurrentAndPhotonEnergyRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double current, photonEnergy;
        const char* message;
    } cases[] = {
        {0.0, -1.0, "Invalid input CURRENT: the beam current must be positive and at most 1e50 A"},
        {-0.2, -1.0, "Invalid input CURRENT: the beam current must be positive and at most 1e50 A"},
        {nan, -1.0, "Invalid input CURRENT: the beam current must be positive and at most 1e50 A"},
        {0.2, nan, "Invalid input PHOTON_ENERGY: the photon energy must be a finite number"},
        {0.2, INFINITY, "Invalid input PHOTON_ENERGY: the photon energy must be a finite number"},
        {0.2, 8000.0, ""},
    };
    for (const auto& c : cases) {
        korvu::RunRequest request;
        request.beam = korvu::BeamSource::fromSeed(1);
        request.inputs.beam.current = c.current;
        request.inputs.observer.photonEnergy = c.photonEnergy;
        EXPECT_EQ(errorOf(request), c.message) << c.current << " " << c.photonEnergy;
    }
}
