// Pair placement as data: the observation pairs of a cut or a map in reduced
// angles. Mesh index k stands for the offset d(k) = (k - meshSize/2) *
// pixelSize (integer division), turned into a reduced angle by dividing by
// z * scalingAngular.
//
// Cut pair i (plane HOR or VER), separation d = d(i) along the cut:
//   MID_POINT: points (x0 -/+ d/2, y0) for HOR, (x0, y0 -/+ d/2) for VER;
//   OBS_POINT: points (x0, y0) and (x0 + d, y0) for HOR, (x0, y0 + d) for VER.
// Map pair (i, j), i outer, j inner (plane 2D: i along x, MESH_X of PIXEL_X,
// and j along y, MESH_Y of PIXEL_Y, each 0 standing for MESH_SIZE and
// PIXEL_SIZE (model/MeshAxes.h); d'(j) = (j - columns/2) * columnPixel):
//   plane 2D, MID_POINT: (x0 - d(i)/2, y0 - d'(j)/2) and (x0 + d(i)/2, y0 + d'(j)/2);
//   plane 2D, OBS_POINT: (x0, y0) and (x0 + d(i), y0 + d'(j));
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
    // The column index j of a 2D map (along y); otherwise the same as the rows.
    int columns;          // MESH_Y
    int columnHalf;       // MESH_Y / 2
    double columnPixel;   // PIXEL_Y (um)
    double columnDelta;   // PIXEL_Y / (z * scalingAngular)
};

PairMesh pairMesh(Plane plane, ReferencePoint reference, int meshSize, double pixelSize, double z,
                  double scalingAngular, double x0, double y0);
// A 2D map of `meshSize` rows of `pixelSize` along x and `columns` of `columnPixel` along y.
PairMesh pairMesh(Plane plane, ReferencePoint reference, int meshSize, double pixelSize, int columns,
                  double columnPixel, double z, double scalingAngular, double x0, double y0);
// The pairs of the observer's inputs: a 2D map per axis (MESH_X, PIXEL_X,
// MESH_Y, PIXEL_Y), a cut and the line grids of MESH_SIZE and PIXEL_SIZE.
PairMesh pairMesh(const ObserverInputs& o, const DerivedParameters& d);

// d(k) in reduced angle, and in um (the positions of the result files).
inline double separation(const PairMesh& m, int k) { return static_cast<double>(k - m.half) * m.delta; }
inline double offsetMicrometres(const PairMesh& m, int k) { return static_cast<double>(k - m.half) * m.pixelSize; }
// The same for the column index j.
inline double columnSeparation(const PairMesh& m, int k) { return static_cast<double>(k - m.columnHalf) * m.columnDelta; }
inline double columnOffsetMicrometres(const PairMesh& m, int k) {
    return static_cast<double>(k - m.columnHalf) * m.columnPixel;
}
// The pairs of a map (rows x columns) or a cut (size).
inline long long pairCount(const PairMesh& m, bool map) {
    return map ? static_cast<long long>(m.size) * m.columns : m.size;
}

struct ObservationPair {
    double x1, y1;  // point 1
    double x2, y2;  // point 2
};

ObservationPair cutPair(const PairMesh& mesh, int i);
ObservationPair mapPair(const PairMesh& mesh, int i, int j);

}  // namespace korvu

#endif
