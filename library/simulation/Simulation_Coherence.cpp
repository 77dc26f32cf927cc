// Coherence of a cut (1D) and of a map (2D), the coherence length and the
// result files, on the core's coherence functions (coherence/) and writers (io/).
#include <algorithm>
#include <iostream>
#include <new>

#include "KORVU_Class.h"
#include "coherence/Coherence.h"
#include "common/MemoryBudget.h"
#include "console/Progress.h"
#include "io/ParameterLog.h"
#include "io/ResultFiles.h"
#include "io/StagedFile.h"
#include "mpi/MpiRun.h"
#include "run/Run.h"
#include "simulation/FacadeSupport.h"

namespace {

// Computes the coherence of a cut or of a map into arrays held by Simulation, takes the coherence
// length from the cut, and writes the results. coherence1D and coherence2D share one path: meshOf
// turns the fields into a mesh, sumsOf forms the sums on it, and the mu values are copied into the
// host arrays. The arrays must be allocated first, and meshSize must keep its value until they are
// freed, since it sizes the loops. The save methods and transverseCoherenceLength read what the
// last computation left there.
korvu::PairMesh meshOf(const Simulation& s) {
    const korvu::Inputs in = korvu::facade::inputsOf(s);
    return korvu::pairMesh(in.observer.plane, in.observer.referencePoint, s.meshSize, s.pixelSize, s.z,
                           s.scalingAngular, s.x0, s.y0);
}

// The sums of this rank's slices of the beam, gathered over the processes
// and added in slice order, as every run forms them (run/Run.h).
korvu::CoherenceSums sumsOf(const Simulation& s, const korvu::PairMesh& mesh, bool map,
                            const korvu::CoherenceOptions& options) {
    // The device arrays hold this rank's share of the beam, so the view is sized by shareOf(nmc),
    // not nmc. beamSliceSums below gets the whole count as well.
    const korvu::BeamView local = korvu::beamView(s.devicePhaseSpace, korvu::mpi::shareOf(s.nmc).count());
    const korvu::FieldBlock field =
        korvu::runFieldBlock(korvu::facade::numericInputsOf(s), korvu::facade::derivedOf(s), korvu::SincField::name);
    return korvu::addSlices(korvu::beamSliceSums(local, s.nmc, field, mesh, map, options));
}

// Pairs finished go to the progress display.
korvu::CoherenceOptions withProgress(korvu::Progress& progress) {
    korvu::CoherenceOptions options;
    // The lambda holds `progress` by reference, so the Progress object must outlive the options;
    // both callers keep it as a local until sumsOf returns. Returning true lets the computation go
    // on.
    options.progress = [&progress](long long done, long long) {
        progress.update(done);
        return true;
    };
    return options;
}

// `count` doubles, or Error("Unable to allocate <what>").
double* newDoubles(std::size_t count, const char* what) {
    // With nothrow a failed request gives null instead of std::bad_alloc, so the error can name
    // what was being allocated. The elements are left uninitialised.
    double* p = new (std::nothrow) double[count];
    if (p == nullptr) throw korvu::Error(std::string("Unable to allocate ") + what);
    return p;
}

}  // namespace

void Simulation::allocateCoherence1D() {
    std::cout << " Allocating coherence 1D memory ... " << std::flush;
    korvu::facade::guarded([&] {
        korvu::checkCutMeshSize(meshSize);
        // Both arrays are budgeted together before either is allocated. 2.0 makes the count a
        // double, so doubling meshSize cannot overflow an int.
        korvu::requireMemory(korvu::bytesFor(2.0 * meshSize, sizeof(double)), "coherence 1D memory");
        coherence1DValues = newDoubles(meshSize, "coherence 1D memory");
        coherence1DPositions = newDoubles(meshSize, "coherence 1D memory");
    });
    std::cout << "done" << std::endl;
}

void Simulation::freeCoherence1D() {
    std::cout << " Freeing allocated coherence 1D memory ... " << std::flush;
    // The pointers are set to null after deletion, so calling this twice is harmless: delete[] on
    // null does nothing.
    delete[] coherence1DValues;
    coherence1DValues = nullptr;
    delete[] coherence1DPositions;
    coherence1DPositions = nullptr;
    std::cout << "done" << std::endl;
}

void Simulation::coherence1D() {
    korvu::Plane plane = korvu::Plane::Horizontal;
    korvu::facade::guarded([&] { plane = korvu::facade::inputsOf(*this).observer.plane; });
    korvu::facade::guardedKeepingLine([&] { korvu::checkCutPlane(plane); });
    std::cout << " Computing 1D coherence on GPU ... " << std::flush;
    korvu::facade::guarded([&] {
        const korvu::PairMesh mesh = meshOf(*this);
        korvu::Progress progress(meshSize);
        const korvu::CoherenceSums sums = sumsOf(*this, mesh, false, withProgress(progress));
        progress.finish();
        // Copies as many values as the sums hold, so coherence1DValues must have room for them:
        // allocateCoherence1D has to run first with the same meshSize.
        std::copy(sums.mu.begin(), sums.mu.end(), coherence1DValues);
        for (int i = 0; i < meshSize; ++i) coherence1DPositions[i] = korvu::offsetMicrometres(mesh, i);
    });
    std::cout << "done" << std::endl;
}

void Simulation::allocateCoherence2D() {
    std::cout << " Allocating coherence 2D memory ... " << std::flush;
    korvu::facade::guarded([&] {
        korvu::checkMapMeshSize(meshSize);
        const std::size_t n = static_cast<std::size_t>(meshSize);
        // The values and the two coordinate matrices.
        korvu::requireMemory(korvu::bytesFor(3.0 * n * n, sizeof(double)), "coherence 2D memory");
        coherence2DValues = newDoubles(n * n, "coherence 2D memory");
        // The () sets the row pointers to null, so rows not reached when an allocation fails part
        // way can still be passed to delete[].
        coherence2DX = new double*[n]();
        coherence2DY = new double*[n]();
        for (std::size_t i = 0; i < n; ++i) {
            coherence2DX[i] = newDoubles(n, "coherence 2D memory");
            coherence2DY[i] = newDoubles(n, "coherence 2D memory");
        }
    });
    std::cout << "done" << std::endl;
}

void Simulation::freeCoherence2D() {
    std::cout << " Freeing allocated coherence 2D memory ... " << std::flush;
    // Rows go before the tables that point to them. The loop reads coherence2DX and coherence2DY,
    // so they must be allocated, with meshSize unchanged.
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
    korvu::facade::guarded([&] {
        const korvu::PairMesh mesh = meshOf(*this);
        const int n = meshSize;
        // The cast comes before the product: n = 50000 gives 2500000000 pairs, more than a 32-bit
        // int holds.
        korvu::Progress progress(static_cast<long long>(n) * n);
        const korvu::CoherenceSums sums = sumsOf(*this, mesh, true, withProgress(progress));
        progress.finish();
        std::copy(sums.mu.begin(), sums.mu.end(), coherence2DValues);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // X depends on the row i alone and Y on the column j alone. The value of pair (i,
                // j) is at i * n + j in coherence2DValues: with n = 100, (2, 5) is element 205.
                coherence2DX[i][j] = korvu::offsetMicrometres(mesh, i);
                coherence2DY[i][j] = korvu::offsetMicrometres(mesh, j);
            }
    });
    std::cout << "done" << std::endl;
}

void Simulation::transverseCoherenceLength() {
    std::cout << " Computing transverse coherence length ... " << std::flush;
    // Works on the values of the last cut, so coherence1D must have run.
    coherenceLength = korvu::coherenceLength(coherence1DValues, meshSize, pixelSize);
    std::cout << "done" << std::endl;
}

void Simulation::saveCoherence1D() { saveCoherence1D(korvu::kCoherence1DFile); }

void Simulation::saveCoherence1D(std::string fileName) {
    std::cout << " Saving 1D coherence ... " << std::flush;
    // The other ranks print the messages but write nothing, so one file results however many
    // processes run.
    if (korvu::mpi::isRoot()) korvu::facade::guarded([&] {
        // The lambda must write to the path writeStaged hands it, not to fileName.
        korvu::writeStaged(fileName, [&](const std::string& path) {
            korvu::writeCoherence1D(
                path, meshSize, [&](int i) { return coherence1DPositions[i]; },
                [&](int i) { return coherence1DValues[i]; });
        });
    });
    std::cout << "done" << std::endl;
}

void Simulation::saveCoherence2D() {
    std::cout << " Saving 2D coherence ... " << std::flush;
    const int n = meshSize;
    if (korvu::mpi::isRoot()) korvu::facade::guarded([&] {
        korvu::writeStaged(korvu::kCoherence2DFile, [&](const std::string& path) {
            korvu::writeCoherence2D(
                path, n, [&](int i, int j) { return coherence2DX[i][j]; },
                [&](int i, int j) { return coherence2DY[i][j]; },
                [&](int i, int j) { return coherence2DValues[static_cast<std::size_t>(i) * n + j]; });
        });
    });
    std::cout << "done" << std::endl;
}

void Simulation::saveParameters() { saveParameters(korvu::kParameterLogFile); }

void Simulation::saveParameters(std::string fileName) {
    std::cout << " Saving parameters ... " << std::flush;
    if (korvu::mpi::isRoot()) korvu::facade::guarded([&] {
        korvu::writeStaged(fileName, [&](const std::string& path) {
            korvu::writeParameterLog(path, korvu::facade::inputsOf(*this), korvu::facade::derivedOf(*this));
        });
    });
    std::cout << "done" << std::endl;
}
