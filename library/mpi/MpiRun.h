// Runs over several processes with MPI (the build option KORVU_MPI): the beam
// is split into whole slices of the core's fixed slices (kBeamSlices,
// coherence/Coherence.h), rank r holding slices [S r / N, S (r + 1) / N);
// each rank draws or reads only its particles, computes the sums of its
// slices, and every rank gathers all slices' sums (MPI_Allgatherv) and adds
// them in slice order, so every result has the bits of a one-process run.
// Console lines and files come from rank 0 only.
//
// The processes must compute the same thing: a front end compares its
// request on every rank with rank 0's (requireSameRequest), and the gathers
// compare what every rank sends before they move it, so a rank given other
// inputs ends the run with a message on every rank instead of mixing
// results (or overrunning a buffer).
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
// `program` names the front end ("korvu"; "" for the example programs):
// ranks that run different front ends (whose collectives would not match)
// end here, every one with exit code 1, rank 0 saying "The requests of the
// processes differ (rank <r> and rank 0: program)" on standard error.
void initialize(const std::string& program = "");
int rank();
int size();
bool isRoot();

// This rank's share of a beam of `count` particles.
struct Share {
    int firstSlice, lastSlice;
    std::int64_t first, last;  // particles [first, last)
    std::int64_t particles;    // of the whole beam
    int count() const { return static_cast<int>(last - first); }
};
Share shareOf(std::int64_t count);

// One part of a request (what a run computes, its inputs, its beam, ...)
// as a digest of everything in it that determines the result.
struct RequestPart {
    const char* name;  // in the message: "inputs", "beam", ...
    std::uint64_t digest;
};

// Every rank's value, in rank order ({value} in a run of one process).
std::vector<int> allValues(int value);

// Compares this rank's parts with rank 0's (which rank 0 broadcasts) and
// throws, on every rank alike, Error("The requests of the processes differ
// (rank <r> and rank 0: <names>)") naming the lowest rank that differs and
// the parts in which it does. Every rank must call it with the same number
// of parts (at most 16). Nothing to do in a run of one process.
void requireSameRequest(const std::vector<RequestPart>& parts);

// The message of requireSameRequest for rank `rank`, compared with rank
// `other`, and its parts `names` (", " between them).
std::string requestsDifferMessage(int rank, const std::string& names, int other = 0);

// The sums of all slices, in slice order, on every rank, from this rank's
// slices [share.firstSlice, share.lastSlice). Before anything moves, every
// rank's shape (rows x columns), slice count, beam size and `check` (a
// digest of what determines the sums, such as the pairs and the field) are
// compared with rank 0's (the shape with that of the first rank holding
// slices: rank 0 unless there are more ranks than slices); a difference is
// the Error of requireSameRequest on every rank ("slices", "pairs", "beam",
// "inputs").
std::vector<CoherenceSums> gatherSlices(const std::vector<CoherenceSums>& local, const Share& share,
                                        std::uint64_t check = 0);

// Every rank holds its share of one beam of `count` particles: a rank whose
// beam size differs from rank 0's, or whose `localCount` is not its share's,
// is the Error of requireSameRequest on every rank ("beam"); in a run of one
// process Error("Invalid variable NMC") for a `localCount` other than count.
void requireSameBeam(std::int64_t count, std::int64_t localCount);

// The whole beam on every rank from each rank's share; the checks of
// requireSameBeam first.
PhaseSpace gatherBeam(const PhaseSpace& local, std::int64_t count);

// While an Alone lives, this process computes on its own, whatever the
// number of processes: size() is 1, rank() is 0, and the shares, gathers,
// comparisons and the broadcast involve no other process. For work that the
// caller has split over the processes itself (the points of a scan, each
// run whole on one process). Not nested; the console is as it was.
class Alone {
public:
    Alone();
    ~Alone();
    Alone(const Alone&) = delete;
    Alone& operator=(const Alone&) = delete;
};

// Every process's numbers, process after process, on every process ({mine}
// in a run of one process).
std::vector<double> allDoubles(const std::vector<double>& mine);

// Rank 0's two 32-bit values on every rank.
void broadcast(std::uint32_t& a, std::uint32_t& b);

// Writes `text` on this rank's own standard output (or error), also on a
// rank whose standard output is quiet.
void writeConsole(const std::string& text, bool toStandardError);

// Ends every rank after a fatal error with exit code 1, the message printed
// once: rank 0 prints it and aborts the run; another rank first waits a
// moment for rank 0 (which usually meets the same error and ends the run)
// and prints only if the run is still alive.
[[noreturn]] void abortRun(const std::string& consoleText, bool toStandardError);

}  // namespace korvu::mpi

#endif
