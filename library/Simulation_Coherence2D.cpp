// Two-dimensional coherence over a grid of observation pairs.
#include <iostream>

#include "CoherencePairs.h"
#include "Fatal.h"
#include "KORVU_Class.h"
#include "Progress.h"
#ifdef KORVU_HOST_ENGINE
#include "host/engine/CoherenceEngine.h"
#endif

namespace {

// The n x n element count must stay a 32-bit signed integer.
constexpr int kMaxMeshSize2D = 46340;

}  // namespace

void Simulation::allocateCoherence2D() {
    std::cout << " Allocating coherence 2D memory ... " << std::flush;
    if (meshSize < 1 || meshSize > kMaxMeshSize2D) korvu::fatalError(" Invalid variable MESH_SIZE\n");
    const int n = meshSize;
    coherence2DValues = new double[n * n];
    coherence2DX = new double*[n];
    coherence2DY = new double*[n];
    for (int i = 0; i < n; ++i) {
        coherence2DX[i] = new double[n];
        coherence2DY[i] = new double[n];
    }
    std::cout << "done" << std::endl;
}

void Simulation::freeCoherence2D() {
    std::cout << " Freeing allocated coherence 2D memory ... " << std::flush;
    for (int i = 0; i < meshSize; ++i) {
        delete[] coherence2DX[i];
        delete[] coherence2DY[i];
    }
    delete[] coherence2DValues;
    delete[] coherence2DX;
    delete[] coherence2DY;
    coherence2DValues = nullptr;
    coherence2DX = nullptr;
    coherence2DY = nullptr;
    std::cout << "done" << std::endl;
}

void Simulation::coherence2D() {
    std::cout << " Computing 2D coherence on GPU ... " << std::flush;
    // The sums of an empty beam would read nothing.
    if (nmc < 1) korvu::fatalError(" Invalid variable NMC\n");

    const int n = meshSize;
    const korvu::ReducedMesh mesh = korvu::reducedMesh(n, pixelSize, z, scalingAngular, x0, y0);

    // Six n x n host matrices: d(i) by row, d(j) by column, then the angles.
    constexpr int kMatrices = 6;
    double** matrices[kMatrices];
    for (double**& m : matrices) m = new double*[n];
    for (int i = 0; i < n; ++i)
        for (double** m : matrices) m[i] = new double[n];
    double** rowSeparation = matrices[0];
    double** columnSeparation = matrices[1];
    double** thetaX1 = matrices[2];
    double** thetaX2 = matrices[3];
    double** thetaY1 = matrices[4];
    double** thetaY2 = matrices[5];

#ifndef KORVU_HOST_ENGINE
    korvu::PairBuffers buffers = korvu::allocatePairBuffers(hatZ, hatC, nmc, n * n);
#endif

    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            rowSeparation[i][j] = static_cast<double>(i - mesh.h) * mesh.delta;
            columnSeparation[i][j] = static_cast<double>(j - mesh.h) * mesh.delta;
            coherence2DX[i][j] = static_cast<double>(i - mesh.h) * pixelSize;
            coherence2DY[i][j] = static_cast<double>(j - mesh.h) * pixelSize;
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            korvu::placePair2D(plane, referencePoint, rowSeparation[i][j], columnSeparation[i][j], mesh.x0, mesh.y0,
                               thetaX1[i][j], thetaX2[i][j], thetaY1[i][j], thetaY2[i][j]);

    // The per-pair path: copies, launches and synchronisations of every pair,
    // then the whole result in one copy.
    korvu::Progress progress(static_cast<long long>(n) * n);
#ifdef KORVU_HOST_ENGINE
    // The host engine: the same sums from the distinct points of the pairs.
    korvu::engine::coherence2D(korvu::engine::beamOf(devicePhaseSpace, nmc), {hatZ, hatZ / 2.0, hatC / 2.0},
                               korvu::engine::meshOf(n, mesh.delta, mesh.x0, mesh.y0, plane, referencePoint),
                               coherence2DValues, [&progress](long long done) { progress.update(done); });
#else
    korvu::runPairsOnDevice(buffers, devicePhaseSpace, nmc, n, n, thetaX1, thetaY1, thetaX2, thetaY2,
                            coherence2DValues, progress);
#endif
    progress.finish();

    for (int i = 0; i < n; ++i)
        for (double** m : matrices) delete[] m[i];
    for (double** m : matrices) delete[] m;
#ifndef KORVU_HOST_ENGINE
    korvu::freePairBuffers(buffers);
#endif
    std::cout << "done" << std::endl;
}
