// Fast host computation of every coherence mode.
//
// The per-pair steps evaluate two fields per observation pair over the whole
// beam. Here the same sums are formed from the distinct observation points
// only, with the far field split into a factor along each axis:
//   u = thetaX - x/hatZ, v = thetaY - y/hatZ,
//   E = sinc(alpha + beta) e^{i (hatZ/2) u^2} e^{i (hatZ/2) v^2},
//   alpha = hatC/2 - eta/2 + (u - x')^2/4,  beta = (v - y')^2/4,
// so per particle there are tables over the distinct values of each axis and
// sin(alpha + beta) comes from the tables by angle addition. Fields, products
// and the four sums of every pair accumulate tile by tile over the beam; each
// sum is updated by one task per tile in tile order, so the results do not
// depend on the number of threads.
#ifndef KORVU_HOST_ENGINE_COHERENCE_ENGINE_H
#define KORVU_HOST_ENGINE_COHERENCE_ENGINE_H

#include <cstring>
#include <functional>

namespace korvu::engine {

// The five phase-space components in reduced units, `count` each.
struct Beam {
    const double* x;
    const double* xAngle;
    const double* y;
    const double* yAngle;
    const double* energy;
    int count;
};

// The field parameter block: hatZ, hatZ / 2, hatC / 2.
struct FieldBlock {
    double hatZ;
    double halfHatZ;
    double halfHatC;
};

enum class Plane { Horizontal, Vertical, Map };
enum class Reference { MidPoint, ObsPoint };

// The observation mesh in reduced angles: meshSize points per axis, reduced
// pixel delta, observer position (x0, y0).
struct Mesh {
    int size;
    double delta;
    double x0;
    double y0;
    Plane plane;
    Reference reference;
};

// The driver's inputs: the device phase space of nmc particles, the plane and
// reference point words and the reduced mesh.
inline Beam beamOf(double* const phaseSpace[5], int nmc) {
    return Beam{phaseSpace[0], phaseSpace[1], phaseSpace[2], phaseSpace[3], phaseSpace[4], nmc};
}
inline Mesh meshOf(int size, double delta, double x0, double y0, const char* plane, const char* referencePoint) {
    const Plane p = std::strcmp(plane, "HOR") == 0 ? Plane::Horizontal
                    : std::strcmp(plane, "VER") == 0 ? Plane::Vertical
                                                     : Plane::Map;
    const Reference r = std::strcmp(referencePoint, "MID_POINT") == 0 ? Reference::MidPoint : Reference::ObsPoint;
    return Mesh{size, delta, x0, y0, p, r};
}

// Called now and then with the number of pairs finished so far.
using PairsDone = std::function<void(long long)>;

// values[i], i < mesh.size: the modulus of the spectral degree of coherence of
// 1D pair i. mesh.plane is Horizontal or Vertical.
void coherence1D(const Beam& beam, const FieldBlock& field, const Mesh& mesh, double* values,
                 const PairsDone& progress = {});

// values[i * size + j]: the modulus of 2D pair (i, j), for every plane.
void coherence2D(const Beam& beam, const FieldBlock& field, const Mesh& mesh, double* values,
                 const PairsDone& progress = {});

}  // namespace korvu::engine

#endif
