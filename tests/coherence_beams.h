// Small beams and the closed-form field used by the coherence driver tests.
#ifndef KORVU_TEST_COHERENCE_BEAMS_H
#define KORVU_TEST_COHERENCE_BEAMS_H

#include <cmath>
#include <complex>
#include <vector>

#include "KORVU_Class.h"

namespace korvu::test {

// One macro-particle in reduced units.
struct Particle {
    double x, xAngle, y, yAngle, energy;
};

// Puts `beam` on the device of `s` (phase space allocated for its size).
inline void loadBeam(Simulation& s, const std::vector<Particle>& beam) {
    s.setNmc(static_cast<int>(beam.size()));
    s.allocatePhaseSpace();
    for (int k = 0; k < s.nmc; ++k) {
        const Particle& p = beam[k];
        const double values[5] = {p.x, p.xAngle, p.y, p.yAngle, p.energy};
        for (int c = 0; c < 5; ++c) s.hostPhaseSpace[c][k] = values[c];
    }
    s.movePhaseSpaceToGPU();
}

// Observer geometry chosen so that one pixel is one unit of reduced angle
// divided by `pixelsPerUnit` (z * scalingAngular = pixelsPerUnit * pixelSize).
inline void setObserver(Simulation& s, const char* plane, const char* referencePoint, int meshSize,
                        double hatZ = 2.0, double hatC = 0.3) {
    s.setPlane(plane);
    s.setReferencePoint(referencePoint);
    s.setMeshSize(meshSize);
    s.pixelSize = 2.0;
    s.z = 4.0;
    s.scalingAngular = 5.0;  // reduced pixel 0.1, observer offsets divided by 20
    s.hatZ = hatZ;
    s.hatC = hatC;
}

// The far field sinc(nu) e^{i phi} of one macro-particle at reduced angle
// (tx, ty), written from the physics: phi = hatZ/2 |theta - r/hatZ|^2,
// nu = hatC/2 - eta/2 + |theta - r/hatZ - theta'|^2 / 4.
inline std::complex<double> field(const Particle& p, double hatZ, double hatC, double tx, double ty) {
    const double u = tx - p.x / hatZ, v = ty - p.y / hatZ;
    const double phi = hatZ / 2 * (u * u + v * v);
    const double a = u - p.xAngle, b = v - p.yAngle;
    const double nu = hatC / 2 - p.energy / 2 + (a * a + b * b) / 4;
    const double s = nu == 0 ? 1.0 : std::sin(nu) / nu;
    return std::polar(s, phi);
}

// |sum E(p1) E(p2)*| / sqrt(sum |E(p1)|^2 sum |E(p2)|^2) over `beam`.
inline double expectedCoherence(const std::vector<Particle>& beam, double hatZ, double hatC, double tx1, double ty1,
                                double tx2, double ty2) {
    std::complex<double> cross = 0;
    double i1 = 0, i2 = 0;
    for (const Particle& p : beam) {
        const std::complex<double> e1 = field(p, hatZ, hatC, tx1, ty1), e2 = field(p, hatZ, hatC, tx2, ty2);
        cross += e1 * std::conj(e2);
        i1 += std::norm(e1);
        i2 += std::norm(e2);
    }
    return std::abs(cross) / std::sqrt(i1 * i2);
}

// Two macro-particles at different positions: the coherence oscillates with
// the separation (a cosine-like curve under the sinc envelopes).
inline std::vector<Particle> twoParticles() {
    return {{0.8, 0.05, -0.3, 0.02, 0.1}, {-0.6, -0.1, 0.5, 0.0, -0.2}};
}

}  // namespace korvu::test

#endif
