// Runs over several processes with MPI (the build option KORVU_MPI): the beam
// is split into whole slices of the core's fixed slices (kBeamSlices,
// coherence/Coherence.h), rank r holding slices [S r / N, S (r + 1) / N);
// each rank draws or reads only its particles, computes the sums of its
// slices, and every rank gathers all slices' sums (MPI_Allgatherv) and adds
// them in slice order, so every result has the bits of a one-process run.
// Console lines and files come from rank 0 only.
//
// Without KORVU_MPI the same functions describe a run of one process.
#ifndef KORVU_MPI_MPI_RUN_H
#define KORVU_MPI_MPI_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "beam/PhaseSpace.h"
#include "coherence/Coherence.h"

namespace korvu::mpi {

// Starts MPI once per process (MPI_Init_thread) and finalises it at exit;
// ranks other than 0 stop writing to standard output. Safe to call again.
void initialize();
int rank();
int size();
bool isRoot();

// This rank's share of a beam of `count` particles.
struct Share {
    int firstSlice, lastSlice;
    std::int64_t first, last;  // particles [first, last)
    int count() const { return static_cast<int>(last - first); }
};
Share shareOf(std::int64_t count);

// The sums of all slices, in slice order, on every rank, from this rank's
// slices [share.firstSlice, share.lastSlice).
std::vector<CoherenceSums> gatherSlices(const std::vector<CoherenceSums>& local, const Share& share);

// The whole beam on every rank from each rank's share (for the coherent modes).
PhaseSpace gatherBeam(const PhaseSpace& local, std::int64_t count);

// Rank 0's two 32-bit values on every rank.
void broadcast(std::uint32_t& a, std::uint32_t& b);

// Ends every rank after a fatal error with exit code 1, the message printed
// once: rank 0 prints it and aborts the run; another rank first waits a
// moment for rank 0 (which usually meets the same error and ends the run)
// and prints only if the run is still alive.
[[noreturn]] void abortRun(const std::string& consoleText, bool toStandardError);

}  // namespace korvu::mpi

#endif
