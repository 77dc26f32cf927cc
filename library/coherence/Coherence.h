// Coherence of observation pairs: for every pair of a cut or a map, the
// complex cross sum  sum_i E_i(p1) conj(E_i(p2)),  the two intensity sums
// sum_i |E_i(p1)|^2 and sum_i |E_i(p2)|^2 over the macro-particles, and the
// modulus of the spectral degree of coherence formed from them,
//   |mu| = |cross| / sqrt(intensity1 * intensity2).
//
// Two backends give the same sums up to rounding (the tests hold them within
// 1e-10 in |mu|): the per-pair device steps (two field launches, the
// coherence product and four halving-tree sums per pair; the only backend of
// the CUDA build) and the host engine (engine/: distinct points, separable
// tables, fixed tiles). Neither depends on the number of threads to the last bit.
#ifndef KORVU_COHERENCE_COHERENCE_H
#define KORVU_COHERENCE_COHERENCE_H

#include <cstdint>
#include <vector>

#include "beam/PhaseSpace.h"
#include "common/ProgressCallback.h"
#include "field/FieldBlock.h"
#include "model/CoherenceSums.h"
#include "model/PairMesh.h"

namespace korvu {

enum class Backend {
    Automatic,  // the engine where the build enables it and the CPU runs it, else the per-pair steps
    Engine,
    PerPair,
};

struct CoherenceOptions {
    Backend backend = Backend::Automatic;
    ProgressCallback progress;  // optional
};

// The backend that Automatic stands for in this build on this CPU, or the
// requested one; Error("The host engine is not available in this build or on
// this CPU") for Engine where it is not.
Backend resolveBackend(Backend requested);
// True when this build has the engine and the CPU can run it.
bool engineAvailable();

// Error("Invalid variable PLANE for function coherence1D") for the 2D plane.
void checkCutPlane(Plane plane);
// Error("Invalid variable MESH_SIZE") unless 1 <= size (and, for a map,
// size <= 46340, so that the size^2 pairs keep a 32-bit index).
void checkCutMeshSize(int size);
void checkMapMeshSize(int size);
constexpr int kMaxMapMeshSize = 46340;

// The meshSize pairs of a cut (plane HOR or VER), in the field model of
// `field`: both models run in the engine; a planar map whose factor table
// does not separate into the engine's terms runs on the per-pair steps
// (Automatic goes there, Engine is refused with engine::FactorNotSeparable's
// error). `beam` is in the memory the
// backend reads (PhaseSpace::deviceView()). Errors: the plane and mesh checks
// above, Error("Invalid variable NMC") for an empty beam, Error("Unable to
// allocate coherence 1D working memory") when the machine cannot hold the
// computation, Error("Interrupted") when the progress callback says stop, and
// the runtime's errors.
CoherenceSums coherenceCut(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh,
                           const CoherenceOptions& options = {});

// The meshSize^2 pairs of a map (every plane; a 2D map mesh.size x
// mesh.columns), the same errors with "2D".
CoherenceSums coherenceMap(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh,
                           const CoherenceOptions& options = {});

// The beam's fixed slices: kBeamSlices of consecutive macro-particles, slice
// s from sliceBegin(count, s) to sliceBegin(count, s + 1). A computation
// forms the sums of every slice on its own and adds them in slice order, so
// that a run split over processes (each holding whole slices) gives the same
// bits as one process; the error bars come from the same slices.
constexpr int kBeamSlices = 32;
std::int64_t sliceBegin(std::int64_t count, int slice);

// The sums of slices firstSlice .. lastSlice-1 of a beam of totalCount
// particles, each on its own; `local` holds the particles of those slices
// (from sliceBegin(totalCount, firstSlice) on). The same checks and errors as
// coherenceCut / coherenceMap.
std::vector<CoherenceSums> coherenceCutSlices(const BeamView& local, std::int64_t totalCount, int firstSlice,
                                              int lastSlice, const FieldBlock& field, const PairMesh& mesh,
                                              const CoherenceOptions& options = {});
std::vector<CoherenceSums> coherenceMapSlices(const BeamView& local, std::int64_t totalCount, int firstSlice,
                                              int lastSlice, const FieldBlock& field, const PairMesh& mesh,
                                              const CoherenceOptions& options = {});
// The slices' sums added in order, and |mu| from them.
CoherenceSums addSlices(const std::vector<CoherenceSums>& slices);

// Transverse coherence length from the 1D curve: the integral of |mu|^2 over
// the separation by Simpson-type weights (1/3 at both ends, then 4/3 and 2/3
// by the parity of the index), times the magnitude of the pixel size (um):
// a negative pixel places the same pairs mirrored.
double coherenceLength(const double* mu, int count, double pixelSize);

}  // namespace korvu

#endif
