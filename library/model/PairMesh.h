// Pair placement as data: the observation pairs of a cut or a map in reduced
// angles. Mesh index k stands for the offset d(k) = (k - meshSize/2) *
// pixelSize (integer division), turned into a reduced angle by dividing by
// z * scalingAngular.
//
// Cut pair i (plane HOR or VER), separation d = d(i) along the cut:
//   MID_POINT: points (x0 -/+ d/2, y0) for HOR, (x0, y0 -/+ d/2) for VER;
//   OBS_POINT: points (x0, y0) and (x0 + d, y0) for HOR, (x0, y0 + d) for VER.
// Map pair (i, j), i outer, j inner:
//   plane 2D, MID_POINT: (x0 - d(i)/2, y0 - d(j)/2) and (x0 + d(i)/2, y0 + d(j)/2);
//   plane 2D, OBS_POINT: (x0, y0) and (x0 + d(i), y0 + d(j));
//   plane HOR: (d(i), x0) and (d(j), y0): every point of the line at height x0
//   with every point of the line at height y0; VER the same with the axes
//   exchanged: (x0, d(i)) and (y0, d(j)).
#ifndef KORVU_MODEL_PAIR_MESH_H
#define KORVU_MODEL_PAIR_MESH_H

#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu {

struct PairMesh {
    Plane plane;
    ReferencePoint reference;
    int size;          // meshSize
    int half;          // meshSize / 2
    double pixelSize;  // um
    double delta;      // pixelSize / (z * scalingAngular)
    double x0;         // x0 / (z * scalingAngular)
    double y0;         // y0 / (z * scalingAngular)
};

PairMesh pairMesh(Plane plane, ReferencePoint reference, int meshSize, double pixelSize, double z,
                  double scalingAngular, double x0, double y0);
inline PairMesh pairMesh(const ObserverInputs& o, const DerivedParameters& d) {
    return pairMesh(o.plane, o.referencePoint, o.meshSize, o.pixelSize, o.z, d.scalingAngular, o.x0, o.y0);
}

// d(k) in reduced angle, and in um (the positions of the result files).
inline double separation(const PairMesh& m, int k) { return static_cast<double>(k - m.half) * m.delta; }
inline double offsetMicrometres(const PairMesh& m, int k) { return static_cast<double>(k - m.half) * m.pixelSize; }

struct ObservationPair {
    double x1, y1;  // point 1
    double x2, y2;  // point 2
};

ObservationPair cutPair(const PairMesh& mesh, int i);
ObservationPair mapPair(const PairMesh& mesh, int i, int j);

}  // namespace korvu

#endif
