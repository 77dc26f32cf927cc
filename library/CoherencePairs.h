// Shared machinery of the coherence drivers: placing observation pairs in
// reduced angles, and the per-pair device sequence (two field evaluations, the
// coherence product, four sums and the modulus) with its working buffers.
#ifndef KORVU_COHERENCE_PAIRS_H
#define KORVU_COHERENCE_PAIRS_H

namespace korvu {

class Progress;

// Reduced observation mesh: h = meshSize / 2, reduced pixel and observer
// position, all from micrometres at distance z through the angular scaling.
struct ReducedMesh {
    int h;
    double delta;    // pixelSize / (z * scalingAngular)
    double x0;       // x0 / (z * scalingAngular)
    double y0;       // y0 / (z * scalingAngular)
};
ReducedMesh reducedMesh(int meshSize, double pixelSize, double z, double scalingAngular, double x0, double y0);

// The points of 1D pair i, separation d along the cut of `plane` ("HOR" or
// "VER"), centred on the observer ("MID_POINT") or starting at it.
void placePair1D(const char* plane, const char* referencePoint, double d, double x0, double y0, double& thetaX1,
                 double& thetaX2, double& thetaY1, double& thetaY2);

// The points of 2D pair (i, j), with dRow = d(i) and dColumn = d(j). For
// "HOR" the horizontal angles are d(i), d(j) and the vertical ones x0, y0
// (and mirrored for "VER"); for "2D" the separation is (d(i), d(j)).
void placePair2D(const char* plane, const char* referencePoint, double dRow, double dColumn, double x0, double y0,
                 double& thetaX1, double& thetaX2, double& thetaY1, double& thetaY2);

// The twelve device buffers of one coherence call, allocated in this order
// and freed in the same order.
struct PairBuffers {
    double* parameters = nullptr;  // hatZ, hatZ / 2, hatC / 2
    double* point1 = nullptr;
    double* point2 = nullptr;
    double* result = nullptr;
    double* field1Real = nullptr;
    double* field1Imag = nullptr;
    double* field2Real = nullptr;
    double* field2Imag = nullptr;
    double* sum1 = nullptr;
    double* sum2 = nullptr;
    double* sum3 = nullptr;
    double* sum4 = nullptr;
};

// Allocates the buffers (result of `resultCount` doubles, fields of `nmc`)
// and copies the field parameter block to the device once.
PairBuffers allocatePairBuffers(double hatZ, double hatC, int nmc, int resultCount);
void freePairBuffers(PairBuffers& buffers);

// Every pair (i, j) of a rows x columns grid, i outer, j inner: copies its two
// points, evaluates the fields of all nmc macro-particles at both, reduces
// them to the modulus of the spectral degree of coherence in result element
// i * columns + j, and reports each finished pair to `progress`. Then copies
// the whole result to `hostResult` at once. Coordinates are row-pointer
// matrices ([i][j]).
void runPairsOnDevice(const PairBuffers& buffers, double* const phaseSpace[5], int nmc, int rows, int columns,
                      double* const* thetaX1, double* const* thetaY1, double* const* thetaX2,
                      double* const* thetaY2, double* hostResult, Progress& progress);

}  // namespace korvu

#endif
