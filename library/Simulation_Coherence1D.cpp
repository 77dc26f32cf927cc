// One-dimensional coherence along a horizontal or vertical cut.
#include <cstring>
#include <iostream>

#include "CoherencePairs.h"
#include "Fatal.h"
#include "KORVU_Class.h"
#include "Progress.h"
#ifdef KORVU_HOST_ENGINE
#include "host/engine/CoherenceEngine.h"
#endif

void Simulation::allocateCoherence1D() {
    std::cout << " Allocating coherence 1D memory ... " << std::flush;
    // Checked before the allocations because a negative count would make new[] throw, and zero
    // would leave no pair to hold.
    if (meshSize < 1) korvu::fatalError(" Invalid variable MESH_SIZE\n");
    coherence1DValues = new double[meshSize];
    coherence1DPositions = new double[meshSize];
    std::cout << "done" << std::endl;
}

void Simulation::freeCoherence1D() {
    std::cout << " Freeing allocated coherence 1D memory ... " << std::flush;
    // delete[] accepts null and both pointers are reset, so calling this twice or before any
    // allocation does nothing.
    delete[] coherence1DValues;
    coherence1DValues = nullptr;
    delete[] coherence1DPositions;
    coherence1DPositions = nullptr;
    std::cout << "done" << std::endl;
}

// Needs allocateCoherence1D first, with the same meshSize: both result arrays are written for
// every index below meshSize. The macro-particles are read from devicePhaseSpace, so that must be
// filled too.
void Simulation::coherence1D() {
    // A 1D cut needs one axis, so "2D" ends the run before anything is allocated.
    if (std::strcmp(plane, "2D") == 0) korvu::fatalError(" Invalid variable PLANE for function coherence1D");
    std::cout << " Computing 1D coherence on GPU ... " << std::flush;
    // The sums of an empty beam would read nothing.
    if (nmc < 1) korvu::fatalError(" Invalid variable NMC\n");

    const int n = meshSize;
    const korvu::ReducedMesh mesh = korvu::reducedMesh(n, pixelSize, z, scalingAngular, x0, y0);

    double* separation = new double[n];
    double* thetaX1 = new double[n];
    double* thetaX2 = new double[n];
    double* thetaY1 = new double[n];
    double* thetaY2 = new double[n];
#ifndef KORVU_HOST_ENGINE
    // The field buffers are sized by nmc and the result by n, one value per pair.
    korvu::PairBuffers buffers = korvu::allocatePairBuffers(hatZ, hatC, nmc, n);
#endif

    for (int i = 0; i < n; ++i) {
        // Centres the mesh on zero separation at i = h. With n = 5, h = 2 and k runs from -2 to 2;
        // with n = 4 it runs from -2 to 1, one more step on the negative side. A pixelSize of 10
        // then gives positions -20 to 10.
        const int k = i - mesh.h;
        separation[i] = static_cast<double>(k) * mesh.delta;
        // Same k as the separation but unscaled, so entry i of the positions matches entry i of
        // the values.
        coherence1DPositions[i] = static_cast<double>(k) * pixelSize;
    }
    for (int i = 0; i < n; ++i)
        korvu::placePair1D(plane, referencePoint, separation[i], mesh.x0, mesh.y0, thetaX1[i], thetaX2[i],
                           thetaY1[i], thetaY2[i]);

    korvu::Progress progress(n);
#ifdef KORVU_HOST_ENGINE
    // The host engine: the same sums from the n + 1 distinct points.
    korvu::engine::coherence1D(korvu::engine::beamOf(devicePhaseSpace, nmc), {hatZ, hatZ / 2.0, hatC / 2.0},
                               korvu::engine::meshOf(n, mesh.delta, mesh.x0, mesh.y0, plane, referencePoint),
                               coherence1DValues, [&progress](long long done) { progress.update(done); });
#else
    // The per-pair path: copies, launches and synchronisations of every pair,
    // then the whole result in one copy (all pairs as one row of the pair grid).
    korvu::runPairsOnDevice(buffers, devicePhaseSpace, nmc, 1, n, &thetaX1, &thetaY1, &thetaX2, &thetaY2,
                            coherence1DValues, progress);
#endif
    progress.finish();

    delete[] separation;
    delete[] thetaX1;
    delete[] thetaX2;
    delete[] thetaY1;
    delete[] thetaY2;
#ifndef KORVU_HOST_ENGINE
    // Comes after the run has copied the results to coherence1DValues, which outlives these
    // buffers.
    korvu::freePairBuffers(buffers);
#endif
    std::cout << "done" << std::endl;
}
