#include "mpi/MpiRun.h"

#include "common/Error.h"

#include <unistd.h>

#include <cstdlib>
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

// Counts and displacements (in doubles) of every rank's part of an array of
// `perSlice` doubles per slice.
void layout(std::int64_t perSlice, std::vector<int>& counts, std::vector<int>& displacements) {
    const int n = size();
    counts.resize(n);
    displacements.resize(n);
    for (int r = 0; r < n; ++r) {
        const int s0 = kBeamSlices * r / n, s1 = kBeamSlices * (r + 1) / n;
        counts[r] = static_cast<int>((s1 - s0) * perSlice);
        displacements[r] = static_cast<int>(s0 * perSlice);
    }
}
#endif

}  // namespace

void initialize() {
#ifdef KORVU_MPI
    int started = 0;
    MPI_Initialized(&started);
    if (started) return;
    int provided = 0;
    MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
    std::atexit(finalizeAtExit);
    if (rank() != 0) {
        static NullBuffer quiet;
        originalOutput = std::cout.rdbuf(&quiet);
    }
#ifdef KORVU_CUDA
    // Each rank its own GPU: rank modulo the number of devices.
    int devices = 0;
    if (cudaGetDeviceCount(&devices) == cudaSuccess && devices > 0) cudaSetDevice(rank() % devices);
#endif
#endif
}

int rank() {
#ifdef KORVU_MPI
    int r = 0;
    if (running()) MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
#else
    return 0;
#endif
}

int size() {
#ifdef KORVU_MPI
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
    return s;
}

std::vector<CoherenceSums> gatherSlices(const std::vector<CoherenceSums>& local, const Share& share) {
#ifdef KORVU_MPI
    if (size() == 1) return local;
    const int rows = local.empty() ? 0 : local[0].rows, columns = local.empty() ? 0 : local[0].columns;
    // Every rank knows the layout: the pairs come from the same inputs.
    int shape[2] = {rows, columns};
    MPI_Allreduce(MPI_IN_PLACE, shape, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    const std::size_t pairs = static_cast<std::size_t>(shape[0]) * shape[1];
    const std::int64_t perSlice = static_cast<std::int64_t>(4 * pairs);
    std::vector<double> mine(static_cast<std::size_t>((share.lastSlice - share.firstSlice) * perSlice));
    for (std::size_t s = 0; s < local.size(); ++s)
        for (std::size_t e = 0; e < pairs; ++e) {
            double* d = mine.data() + s * perSlice + 4 * e;
            d[0] = local[s].cross[e].real();
            d[1] = local[s].cross[e].imag();
            d[2] = local[s].intensity1[e];
            d[3] = local[s].intensity2[e];
        }
    std::vector<int> counts, displacements;
    layout(perSlice, counts, displacements);
    std::vector<double> all(static_cast<std::size_t>(kBeamSlices * perSlice));
    MPI_Allgatherv(mine.data(), static_cast<int>(mine.size()), MPI_DOUBLE, all.data(), counts.data(),
                   displacements.data(), MPI_DOUBLE, MPI_COMM_WORLD);
    std::vector<CoherenceSums> slices(kBeamSlices);
    for (int s = 0; s < kBeamSlices; ++s) {
        slices[s].resize(shape[0], shape[1]);
        for (std::size_t e = 0; e < pairs; ++e) {
            const double* d = all.data() + s * perSlice + 4 * e;
            slices[s].cross[e] = {d[0], d[1]};
            slices[s].intensity1[e] = d[2];
            slices[s].intensity2[e] = d[3];
        }
    }
    return slices;
#else
    (void)share;
    return local;
#endif
}

PhaseSpace gatherBeam(const PhaseSpace& local, std::int64_t count) {
    if (local.count() != shareOf(count).count()) throw Error("Invalid variable NMC");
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

void broadcast(std::uint32_t& a, std::uint32_t& b) {
#ifdef KORVU_MPI
    std::uint32_t v[2] = {a, b};
    MPI_Bcast(v, 2, MPI_UINT32_T, 0, MPI_COMM_WORLD);
    a = v[0];
    b = v[1];
#else
    (void)a;
    (void)b;
#endif
}

void abortRun(const std::string& consoleText, bool toStandardError) {
#ifdef KORVU_MPI
    if (size() > 1) {
        if (!isRoot()) sleep(2);
        // This rank's console may be quiet: say it on the real standard output.
        if (originalOutput != nullptr) std::cout.rdbuf(originalOutput);
        std::ostream& out = toStandardError ? std::cerr : std::cout;
        out << consoleText;
        out.flush();
        std::cout.flush();
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
#endif
    std::ostream& out = toStandardError ? std::cerr : std::cout;
    out << consoleText;
    out.flush();
    std::exit(1);
}

}  // namespace korvu::mpi
