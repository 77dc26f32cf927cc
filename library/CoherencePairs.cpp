// Pair placement and the per-pair device sequence of the coherence drivers.
#include "CoherencePairs.h"

#include <cstddef>
#include <cstring>

#include "GpuRuntime.h"
#include "KORVU_Kernel.h"
#include "Progress.h"

namespace korvu {

namespace {

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The count is widened to size_t before the multiplication by 8, so 300,000,000 values ask for
// 2,400,000,000 bytes, more than an int can hold. A negative count would become a huge request.
double* deviceDoubles(long long count) {
    double* p = nullptr;
    KORVU_RUNTIME(cudaMalloc, reinterpret_cast<void**>(&p), static_cast<std::size_t>(count) * sizeof(double));
    return p;
}

}  // namespace

// Lengths are divided by z * scalingAngular: with z 2 and scaling 5, a pixel of 1 becomes 0.1. The
// product must not be zero. The half size is an integer division, so meshes of 50 and 51 both give
// 25.
ReducedMesh reducedMesh(int meshSize, double pixelSize, double z, double scalingAngular, double x0, double y0) {
    const double scale = z * scalingAngular;
    return ReducedMesh{meshSize / 2, pixelSize / scale, x0 / scale, y0 / scale};
}

// Sets the points d apart along one axis and keeps the other at its reference. With x0 1 and d 4,
// HOR gives -1 and 3 for MID_POINT, 1 and 5 otherwise. Any plane but HOR is treated as vertical.
void placePair1D(const char* plane, const char* referencePoint, double d, double x0, double y0, double& thetaX1,
                 double& thetaX2, double& thetaY1, double& thetaY2) {
    const bool mid = same(referencePoint, "MID_POINT");
    if (same(plane, "HOR")) {
        thetaX1 = mid ? x0 - d / 2.0 : x0;
        thetaX2 = mid ? x0 + d / 2.0 : x0 + d;
        thetaY1 = y0;
        thetaY2 = y0;
    } else {
        thetaX1 = x0;
        thetaX2 = x0;
        thetaY1 = mid ? y0 - d / 2.0 : y0;
        thetaY2 = mid ? y0 + d / 2.0 : y0 + d;
    }
}

// For HOR and VER, dRow and dColumn are the coordinates of points 1 and 2 along the plane, and x0
// and y0 are no centre: x0 is the other coordinate of point 1, y0 that of point 2. In the
// remaining cases dRow and dColumn are separations in x and y about or from (x0, y0).
void placePair2D(const char* plane, const char* referencePoint, double dRow, double dColumn, double x0, double y0,
                 double& thetaX1, double& thetaX2, double& thetaY1, double& thetaY2) {
    if (same(plane, "HOR")) {
        thetaX1 = dRow;
        thetaY1 = x0;
        thetaX2 = dColumn;
        thetaY2 = y0;
    } else if (same(plane, "VER")) {
        thetaX1 = x0;
        thetaY1 = dRow;
        thetaX2 = y0;
        thetaY2 = dColumn;
    } else if (same(referencePoint, "MID_POINT")) {
        thetaX1 = x0 - dRow / 2.0;
        thetaY1 = y0 - dColumn / 2.0;
        thetaX2 = x0 + dRow / 2.0;
        thetaY2 = y0 + dColumn / 2.0;
    } else {
        thetaX1 = x0;
        thetaY1 = y0;
        thetaX2 = x0 + dRow;
        thetaY2 = y0 + dColumn;
    }
}

// The result buffer must have room for rows * columns of the later runPairsOnDevice call, and nmc
// must cover the one used there. With nmc 1,000,000, each of the four field arrays takes 8 MB.
PairBuffers allocatePairBuffers(double hatZ, double hatC, int nmc, int resultCount) {
    PairBuffers b;
    b.parameters = deviceDoubles(3);
    b.point1 = deviceDoubles(2);
    b.point2 = deviceDoubles(2);
    b.result = deviceDoubles(resultCount);
    b.field1Real = deviceDoubles(nmc);
    b.field1Imag = deviceDoubles(nmc);
    b.field2Real = deviceDoubles(nmc);
    b.field2Imag = deviceDoubles(nmc);
    b.sum1 = deviceDoubles(1);
    b.sum2 = deviceDoubles(1);
    b.sum3 = deviceDoubles(1);
    b.sum4 = deviceDoubles(1);
    // These values are the same for each pair, so they are uploaded once here and not in the pair
    // loop.
    const double parameters[3] = {hatZ, hatZ / 2.0, hatC / 2.0};
    KORVU_RUNTIME(cudaMemcpy, b.parameters, parameters, sizeof(parameters), cudaMemcpyHostToDevice);
    return b;
}

// The list must name each buffer that allocatePairBuffers creates. Pointers are set to null so
// that a repeated call passes null to cudaFree, which ignores it.
void freePairBuffers(PairBuffers& b) {
    double** all[12] = {&b.parameters, &b.point1,     &b.point2,     &b.result, &b.field1Real, &b.field1Imag,
                        &b.field2Real, &b.field2Imag, &b.sum1,       &b.sum2,   &b.sum3,       &b.sum4};
    for (double** p : all) {
        KORVU_RUNTIME(cudaFree, *p);
        *p = nullptr;
    }
}

void runPairsOnDevice(const PairBuffers& b, double* const phaseSpace[5], int nmc, int rows, int columns,
                      double* const* thetaX1, double* const* thetaY1, double* const* thetaX2,
                      double* const* thetaY2, double* hostResult, Progress& progress) {
    const LaunchShape particles = shapeFor(nmc, 256);
    const LaunchShape sum{1, 1024};
    const LaunchShape single{1, 1};
    long long done = 0;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            const double point1[2] = {thetaX1[i][j], thetaY1[i][j]};
            const double point2[2] = {thetaX2[i][j], thetaY2[i][j]};
            KORVU_RUNTIME(cudaMemcpy, b.point1, point1, sizeof(point1), cudaMemcpyHostToDevice);
            KORVU_RUNTIME(cudaMemcpy, b.point2, point2, sizeof(point2), cudaMemcpyHostToDevice);
            KORVU_LAUNCH(computeElectricField_FarField, particles, b.point1, b.field1Real, b.field1Imag, b.parameters,
                         phaseSpace[0], phaseSpace[1], phaseSpace[2], phaseSpace[3], phaseSpace[4], nmc);
            KORVU_LAUNCH(computeElectricField_FarField, particles, b.point2, b.field2Real, b.field2Imag, b.parameters,
                         phaseSpace[0], phaseSpace[1], phaseSpace[2], phaseSpace[3], phaseSpace[4], nmc);
            KORVU_RUNTIME(cudaDeviceSynchronize);
            // Works in place: the four arrays go in as the fields at the two points and come out
            // as the input of the four sums, so both fields must be computed anew for each pair.
            KORVU_LAUNCH(computeSpectralDegreeOfCoherence, particles, b.field1Real, b.field1Imag, b.field2Real,
                         b.field2Imag, nmc);
            KORVU_RUNTIME(cudaDeviceSynchronize);
            KORVU_LAUNCH(computeSum, sum, b.field1Real, b.sum1, nmc);
            KORVU_LAUNCH(computeSum, sum, b.field1Imag, b.sum2, nmc);
            KORVU_LAUNCH(computeSum, sum, b.field2Real, b.sum3, nmc);
            KORVU_LAUNCH(computeSum, sum, b.field2Imag, b.sum4, nmc);
            KORVU_RUNTIME(cudaDeviceSynchronize);
            // Results are stored row by row: with 4 columns, row 2 and column 1 give slot 9. They
            // stay on the device until the single copy after the loops.
            const long long index = static_cast<long long>(i) * columns + j;
            KORVU_LAUNCH(computeModulusSDC, single, b.result + index, b.sum1, b.sum2, b.sum3, b.sum4);
            progress.update(++done);
        }
    }
    const std::size_t bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * sizeof(double);
    KORVU_RUNTIME(cudaMemcpy, hostResult, b.result, bytes, cudaMemcpyDeviceToHost);
}

}  // namespace korvu
