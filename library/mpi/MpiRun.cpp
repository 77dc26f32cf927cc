#include "mpi/MpiRun.h"

#include "common/Error.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <iostream>
#include <streambuf>

#ifdef KORVU_MPI
#include <mpi.h>
#endif
#ifdef KORVU_CUDA
#include <cuda_runtime.h>
#endif

namespace korvu::mpi {

namespace {

// A stream buffer that drops everything: the console of ranks other than 0.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

#ifdef KORVU_MPI
// Standard output as it was before a quiet rank dropped it.
std::streambuf* originalOutput = nullptr;

bool running() {
    int started = 0, finalized = 0;
    MPI_Initialized(&started);
    MPI_Finalized(&finalized);
    return started && !finalized;
}

void finalizeAtExit() {
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (!finalized) MPI_Finalize();
}

// The slices of rank r of n: [kBeamSlices r / n, kBeamSlices (r + 1) / n).
int firstSliceOf(int r, int n) { return kBeamSlices * r / n; }
int sliceCountOf(int r, int n) { return firstSliceOf(r + 1, n) - firstSliceOf(r, n); }

// Every rank's `count` 64-bit values, rank after rank.
std::vector<std::int64_t> allRecords(const std::int64_t* mine, int count) {
    std::vector<std::int64_t> all(static_cast<std::size_t>(count) * static_cast<std::size_t>(size()));
    MPI_Allgather(mine, count, MPI_INT64_T, all.data(), count, MPI_INT64_T, MPI_COMM_WORLD);
    return all;
}

void append(std::string& names, const char* name) { names += (names.empty() ? "" : ", ") + std::string(name); }
#endif

}  // namespace

void initialize(const std::string& program) {
#ifdef KORVU_MPI
    int started = 0;
    MPI_Initialized(&started);
    if (started) return;
    int provided = 0;
    MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
    std::atexit(finalizeAtExit);
    // The first collective of every front end, the same in all of them: the
    // name of the program (FNV-1a) of every rank.
    std::uint64_t name = 14695981039346656037ull;
    for (const char c : program) name = (name ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    const std::vector<std::int64_t> names = allRecords(reinterpret_cast<const std::int64_t*>(&name), 1);
    for (std::size_t r = 0; r < names.size(); ++r) {
        if (names[r] == names[0]) continue;
        if (rank() == 0) writeConsole(requestsDifferMessage(static_cast<int>(r), "program") + "\n", true);
        std::exit(1);  // every rank, after the same exchange: none waits for another
    }
    if (rank() != 0) {
        // Never destroyed: standard output is flushed at exit after the
        // static objects are gone.
        static NullBuffer* const quiet = new NullBuffer;
        originalOutput = std::cout.rdbuf(quiet);
    }
#ifdef KORVU_CUDA
    // Each rank its own GPU: rank modulo the number of devices.
    int devices = 0;
    if (cudaGetDeviceCount(&devices) == cudaSuccess && devices > 0) cudaSetDevice(rank() % devices);
#endif
#else
    (void)program;
#endif
}

namespace {
bool computingAlone = false;
}  // namespace

Alone::Alone() { computingAlone = true; }
Alone::~Alone() { computingAlone = false; }

int rank() {
#ifdef KORVU_MPI
    if (computingAlone) return 0;
    int r = 0;
    if (running()) MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
#else
    return 0;
#endif
}

int size() {
#ifdef KORVU_MPI
    if (computingAlone) return 1;
    int n = 1;
    if (running()) MPI_Comm_size(MPI_COMM_WORLD, &n);
    return n;
#else
    return 1;
#endif
}

bool isRoot() { return rank() == 0; }

Share shareOf(std::int64_t count) {
    const int r = rank(), n = size();
    Share s;
    s.firstSlice = kBeamSlices * r / n;
    s.lastSlice = kBeamSlices * (r + 1) / n;
    s.first = sliceBegin(count, s.firstSlice);
    s.last = sliceBegin(count, s.lastSlice);
    s.particles = count;
    return s;
}

std::vector<int> allValues(int value) {
#ifdef KORVU_MPI
    if (size() > 1) {
        std::vector<int> all(static_cast<std::size_t>(size()));
        MPI_Allgather(&value, 1, MPI_INT, all.data(), 1, MPI_INT, MPI_COMM_WORLD);
        return all;
    }
#endif
    return {value};
}

std::string requestsDifferMessage(int rank, const std::string& names, int other) {
    return "The requests of the processes differ (rank " + std::to_string(rank) + " and rank " +
           std::to_string(other) + ": " + names + ")";
}

void requireSameRequest(const std::vector<RequestPart>& parts) {
#ifdef KORVU_MPI
    if (size() == 1) return;
    constexpr std::size_t kMaxParts = 16;
    if (parts.size() > kMaxParts) throw Error("Too many parts of a request to compare");
    // The number of parts, then the digests; the same fixed length on every rank.
    std::uint64_t mine[kMaxParts + 1] = {parts.size()};
    for (std::size_t i = 0; i < parts.size(); ++i) mine[i + 1] = parts[i].digest;
    std::uint64_t root[kMaxParts + 1];
    std::copy(mine, mine + kMaxParts + 1, root);
    MPI_Bcast(root, static_cast<int>(kMaxParts + 1), MPI_UINT64_T, 0, MPI_COMM_WORLD);
    int differing = 0;  // a bit per part
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (root[0] != mine[0] || root[i + 1] != mine[i + 1]) differing |= 1 << i;
    const std::vector<int> all = allValues(differing);
    for (std::size_t r = 0; r < all.size(); ++r) {
        if (all[r] == 0) continue;
        std::string names;
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (all[r] & (1 << i)) append(names, parts[i].name);
        throw Error(requestsDifferMessage(static_cast<int>(r), names));
    }
#else
    (void)parts;
#endif
}

std::vector<CoherenceSums> gatherSlices(const std::vector<CoherenceSums>& local, const Share& share,
                                        std::uint64_t check) {
#ifdef KORVU_MPI
    if (size() == 1) return local;
    const int n = size(), me = rank();
    // What this rank holds: the shape of its slices (-1 without slices),
    // whether its slices are the share's and whole, the beam and the check.
    bool whole = static_cast<int>(local.size()) == share.lastSlice - share.firstSlice &&
                 share.firstSlice == firstSliceOf(me, n) && share.lastSlice == firstSliceOf(me + 1, n);
    const int rows = local.empty() ? -1 : local[0].rows, columns = local.empty() ? -1 : local[0].columns;
    for (const CoherenceSums& slice : local) {
        const std::size_t pairs = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
        whole = whole && slice.rows == rows && slice.columns == columns && rows >= 0 && columns >= 0 &&
                slice.cross.size() == pairs && slice.intensity1.size() == pairs && slice.intensity2.size() == pairs;
    }
    const std::int64_t mine[5] = {rows, columns, whole ? 1 : 0, share.particles, static_cast<std::int64_t>(check)};
    const std::vector<std::int64_t> all = allRecords(mine, 5);
    const auto at = [&](int r, int field) { return all[static_cast<std::size_t>(5 * r + field)]; };
    // The shape: that of the first rank holding slices (rank 0 unless more
    // ranks than slices).
    int reference = 0;
    while (sliceCountOf(reference, n) == 0) ++reference;
    for (int r = 0; r < n; ++r) {
        std::string names;
        if (at(r, 2) == 0) append(names, "slices");
        const bool pairs = at(r, 0) >= 0 && (at(r, 0) != at(reference, 0) || at(r, 1) != at(reference, 1));
        if (pairs) append(names, "pairs");
        if (at(r, 3) != at(0, 3)) append(names, "beam");
        if (at(r, 4) != at(0, 4)) append(names, "inputs");
        if (!names.empty()) throw Error(requestsDifferMessage(r, names, pairs ? reference : 0));
    }
    // Every rank holds its share of slices of one shape: rank r sends
    // exactly the slices the layout gives it, one datatype per slice.
    const int sliceRows = static_cast<int>(at(reference, 0)), sliceColumns = static_cast<int>(at(reference, 1));
    const std::size_t pairs = static_cast<std::size_t>(sliceRows) * static_cast<std::size_t>(sliceColumns);
    if (4 * pairs > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw Error("Invalid variable MESH_SIZE");
    const std::size_t perSlice = 4 * pairs;
    std::vector<double> sent(local.size() * perSlice);
    for (std::size_t s = 0; s < local.size(); ++s)
        for (std::size_t e = 0; e < pairs; ++e) {
            double* d = sent.data() + s * perSlice + 4 * e;
            d[0] = local[s].cross[e].real();
            d[1] = local[s].cross[e].imag();
            d[2] = local[s].intensity1[e];
            d[3] = local[s].intensity2[e];
        }
    std::vector<int> counts(static_cast<std::size_t>(n)), displacements(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
        counts[static_cast<std::size_t>(r)] = sliceCountOf(r, n);
        displacements[static_cast<std::size_t>(r)] = firstSliceOf(r, n);
    }
    MPI_Datatype slice;
    MPI_Type_contiguous(static_cast<int>(perSlice), MPI_DOUBLE, &slice);
    MPI_Type_commit(&slice);
    std::vector<double> received(static_cast<std::size_t>(kBeamSlices) * perSlice);
    MPI_Allgatherv(sent.data(), static_cast<int>(local.size()), slice, received.data(), counts.data(),
                   displacements.data(), slice, MPI_COMM_WORLD);
    MPI_Type_free(&slice);
    std::vector<CoherenceSums> slices(kBeamSlices);
    for (int s = 0; s < kBeamSlices; ++s) {
        slices[s].resize(sliceRows, sliceColumns);
        for (std::size_t e = 0; e < pairs; ++e) {
            const double* d = received.data() + s * perSlice + 4 * e;
            slices[s].cross[e] = {d[0], d[1]};
            slices[s].intensity1[e] = d[2];
            slices[s].intensity2[e] = d[3];
        }
    }
    return slices;
#else
    (void)share;
    (void)check;
    return local;
#endif
}

void requireSameBeam(std::int64_t count, std::int64_t localCount) {
#ifdef KORVU_MPI
    if (size() > 1) {
        // Every rank's beam and share, compared before anything moves.
        const std::int64_t mine[2] = {count, localCount == shareOf(count).count() ? 1 : 0};
        const std::vector<std::int64_t> held = allRecords(mine, 2);
        for (int r = 0; r < size(); ++r)
            if (held[static_cast<std::size_t>(2 * r)] != held[0] || held[static_cast<std::size_t>(2 * r + 1)] == 0)
                throw Error(requestsDifferMessage(r, "beam"));
    }
#endif
    if (localCount != shareOf(count).count()) throw Error("Invalid variable NMC");
}

PhaseSpace gatherBeam(const PhaseSpace& local, std::int64_t count) {
    requireSameBeam(count, local.count());
    PhaseSpace all(static_cast<int>(count));
#ifdef KORVU_MPI
    if (size() > 1) {
        const int n = size();
        std::vector<int> counts(n), displacements(n);
        for (int r = 0; r < n; ++r) {
            displacements[r] = static_cast<int>(sliceBegin(count, kBeamSlices * r / n));
            counts[r] = static_cast<int>(sliceBegin(count, kBeamSlices * (r + 1) / n)) - displacements[r];
        }
        for (int c = 0; c < kComponents; ++c)
            MPI_Allgatherv(local.column(c), local.count(), MPI_DOUBLE, all.column(c), counts.data(),
                           displacements.data(), MPI_DOUBLE, MPI_COMM_WORLD);
        return all;
    }
#endif
    for (int c = 0; c < kComponents; ++c)
        for (int i = 0; i < local.count(); ++i) all.column(c)[i] = local.column(c)[i];
    return all;
}

std::vector<double> allDoubles(const std::vector<double>& mine) {
#ifdef KORVU_MPI
    if (size() > 1) {
        const std::vector<int> counts = allValues(static_cast<int>(mine.size()));
        std::vector<int> displacements(counts.size(), 0);
        for (std::size_t r = 1; r < counts.size(); ++r) displacements[r] = displacements[r - 1] + counts[r - 1];
        std::vector<double> all(static_cast<std::size_t>(displacements.back() + counts.back()));
        MPI_Allgatherv(mine.data(), static_cast<int>(mine.size()), MPI_DOUBLE, all.data(), counts.data(),
                       displacements.data(), MPI_DOUBLE, MPI_COMM_WORLD);
        return all;
    }
#endif
    return mine;
}

void broadcast(std::uint32_t& a, std::uint32_t& b) {
#ifdef KORVU_MPI
    if (size() == 1) return;
    std::uint32_t v[2] = {a, b};
    MPI_Bcast(v, 2, MPI_UINT32_T, 0, MPI_COMM_WORLD);
    a = v[0];
    b = v[1];
#else
    (void)a;
    (void)b;
#endif
}

void writeConsole(const std::string& text, bool toStandardError) {
    // This rank's console may be quiet: say it on the real standard output.
    std::streambuf* const current = std::cout.rdbuf();
#ifdef KORVU_MPI
    if (originalOutput != nullptr) std::cout.rdbuf(originalOutput);
#endif
    std::ostream& out = toStandardError ? std::cerr : std::cout;
    out << text;
    out.flush();
    std::cout.flush();
    std::cout.rdbuf(current);
}

void abortRun(const std::string& consoleText, bool toStandardError) {
#ifdef KORVU_MPI
    if (size() > 1) {
        if (!isRoot()) sleep(2);
        writeConsole(consoleText, toStandardError);
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
#endif
    std::ostream& out = toStandardError ? std::cerr : std::cout;
    out << consoleText;
    out.flush();
    std::exit(1);
}

}  // namespace korvu::mpi
