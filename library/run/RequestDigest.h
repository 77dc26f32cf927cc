// Digests of a run's request for comparing it across the processes of a run
// over several processes (mpi::requireSameRequest): every rank of such a run
// must compute the same thing, and a rank given other inputs, another
// subcommand, method, field model, tolerance, error choice, mode count or
// beam must end the run instead of mixing its results into rank 0's.
//
// A digest is FNV-1a over 64-bit words: equal requests give equal digests;
// a difference is missed only by a collision (about 2^-64).
#ifndef KORVU_RUN_REQUEST_DIGEST_H
#define KORVU_RUN_REQUEST_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "beam/PhaseSpace.h"
#include "coherence/Modes.h"
#include "model/PairMesh.h"
#include "field/FieldBlock.h"
#include "model/Inputs.h"
#include "mpi/MpiRun.h"
#include "run/RunRequest.h"

namespace korvu {

class Digest {
public:
    Digest& add(const void* data, std::size_t bytes);
    Digest& add(double value) { return add(&value, sizeof value); }  // its bits
    Digest& add(std::int64_t value) { return add(&value, sizeof value); }
    Digest& add(const std::string& text);  // its length and characters
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
};

// Every input, in the files' order (the NMC of a given beam, which replaces
// it, left out with `withParticleCount` false).
std::uint64_t inputsDigest(const Inputs& inputs, bool withParticleCount = true);

// The parts of a request that determine its result, each with its name in
// the message: the computation (cut, map, length, modes), the method, the
// field model, the inputs, the tolerance (of the quadrature), the errors
// (cut, map, length), the mode count (modes), the beam (of the Monte Carlo
// method: its source, the seed of a seeded beam, the particles in memory;
// a file's records are compared when it is read: beamFileParts). A part
// that does not bear on the request's result has the digest 0.
std::vector<mpi::RequestPart> requestParts(const RunRequest& request);

// The beam part of a phase-space file of `records` records: the records and
// every byte of the file. Error("Unable to read <file>") if it cannot be read.
std::vector<mpi::RequestPart> beamFileParts(const std::string& file, std::int64_t records);

// The pairs and the field block of a beam's slice sums (gatherSlices' check).
std::uint64_t sliceSumsDigest(const PairMesh& mesh, const FieldBlock& field);

// The mode mesh (its plane and every point) and the field block of a
// cross-spectral density's parts (the MPI part sum's check).
std::uint64_t modeDensityDigest(const ModeMesh& mesh, const FieldBlock& field);

}  // namespace korvu

#endif
