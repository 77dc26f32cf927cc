// The noise-free cross-spectral density of the default source's Gaussian
// beam on a 2D mode mesh (coherence/QuadratureDensity.h), its products summed
// over the MPI ranks (mpi/MpiPartSum.h: the parts, blocks of quadrature
// nodes, split over the ranks, joined by the fixed tree) as the Krylov-Schur
// solver's shell product calls them. Times the operator's formation, then a
// product W X with blocks of b vectors: the wall seconds of the whole sum, the
// seconds each rank spends on its own parts, what is left for the joins and
// the broadcast (the reduction), CPU seconds, and every rank's peak resident
// memory. The machine may be shared: the CPU seconds say what the work took
// (a rank's CPU seconds of a sum include Open MPI's busy wait for the others;
// those of its own parts do not).
//
//   mpirun --oversubscribe --bind-to none -np N bench_density_ranks
//       [--mesh NX NY] [--pixel PX PY] [--columns 1,16,64] [--repeats R] [--memory GB]
//       [--solve M] [--sum-only K] [--line]
//
// Without --mesh/--pixel the mesh is --mesh auto's first one for the default
// source (coherence/MeshFootprint.h: 12973 x 139 points, pixel 1 x 21 um,
// whose operator does not fit in one machine as the tables are held now);
// strips of it, --mesh 101 139 or --mesh 201 139, run in a minute. The digest of W X (b = 1) has the same
// value for any number of ranks and threads. --solve M then finds the M
// leading modes by Krylov-Schur (builds with SLEPc) through the same part
// sum, counting its products: products per mode found, the seconds of the
// products, of the ranks' own parts and of the reduction, and of the rest
// (the solver's own work, the same on every rank). --sum-only K forms no
// operator: the part sum alone of K parts over the mesh's points, each part
// a constant array, times the reduction of vectors of the mesh's size.
// --line takes the mesh's horizontal line through the centre instead (its x
// axis: the density of a HOR line), for the solver's products per mode on
// the whole line.
//
// The machine may be shared, so each rank's address space is limited to
// --memory GB beyond what it has mapped at the start (default: 0.8 of the
// memory available, over the ranks): an operator that does not fit ends with
// "out of memory" (or the library's "Unable to allocate ...") instead of
// pushing other processes out.
#include <mpi.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "coherence/EigenSolvers.h"
#include "coherence/MeshFootprint.h"
#include "coherence/Modes.h"
#include "coherence/QuadratureDensity.h"
#include "common/Error.h"
#include "common/MemoryBudget.h"
#include "common/ProgressReporter.h"
#include "model/Inputs.h"
#include "model/Parameters.h"
#include "mpi/MpiPartSum.h"
#include "mpi/MpiRun.h"

namespace {

using Complex = std::complex<double>;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// User and system CPU seconds of this process (all its threads).
double cpuSeconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double peakGigabytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024.0 / 1e9;  // kB on Linux
}

// Every rank's value on rank 0 (rank order).
std::vector<double> gathered(double value) {
    std::vector<double> all(static_cast<std::size_t>(korvu::mpi::size()));
    MPI_Gather(&value, 1, MPI_DOUBLE, all.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return all;
}

double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
double mean(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return s / static_cast<double>(v.size());
}

// FNV-1a of the bytes of an array.
std::uint64_t digest(const std::vector<Complex>& values) {
    std::uint64_t h = 14695981039346656037ull;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (std::size_t i = 0; i < values.size() * sizeof(Complex); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

struct Options {
    int nx = 0, ny = 0;             // 0: the auto mesh
    double px = 0.0, py = 0.0;
    std::vector<int> columns{1, 16, 64};
    int repeats = 3;
    double memoryGB = 0.0;          // 0: 0.8 of the available memory over the ranks
    int solve = 0;                  // modes to find by Krylov-Schur (0: none)
    int sumOnly = 0;                // parts of a sum of constant arrays (0: the operator's products)
    bool line = false;              // the HOR line of the mesh's x axis
};

// A part sum that counts and times the sums it passes on: the products of a
// solver (and its one sum of the diagonal), the vectors in them, the wall
// seconds of the sums and of this rank's own parts in them.
class CountingSum final : public korvu::PartSum {
public:
    CountingSum(const korvu::PartSum& inner, int points) : inner_(inner), points_(points) {}
    std::pair<int, int> ownedParts(int parts) const override { return inner_.ownedParts(parts); }
    void sum(int parts, std::size_t size, const std::function<void(int part, Complex* out)>& compute,
             Complex* total) const override {
        ++sums;
        if (size == static_cast<std::size_t>(points_)) ++singles;
        vectors += static_cast<long long>(size / static_cast<std::size_t>(points_));
        const Clock::time_point start = Clock::now();
        inner_.sum(parts, size,
                   [&](int k, Complex* out) {
                       const Clock::time_point own = Clock::now();
                       compute(k, out);
                       this->own += since(own);
                   },
                   total);
        wall += since(start);
    }
    mutable long long sums = 0, singles = 0, vectors = 0;
    mutable double wall = 0.0, own = 0.0;

private:
    const korvu::PartSum& inner_;
    int points_;
};

[[noreturn]] void usage(const char* why) {
    if (korvu::mpi::rank() == 0)
        std::fprintf(stderr,
                     "bench_density_ranks: %s\nusage: bench_density_ranks [--mesh NX NY] [--pixel PX PY] "
                     "[--columns 1,16,64] [--repeats R]\n",
                     why);
    MPI_Finalize();
    std::exit(1);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto need = [&](int k) {
            if (i + k >= argc) usage(("missing value of " + a).c_str());
        };
        if (a == "--mesh") {
            need(2);
            o.nx = std::atoi(argv[++i]);
            o.ny = std::atoi(argv[++i]);
            if (o.nx < 2 || o.ny < 2) usage("a 2D mesh has at least 2 points per axis");
        } else if (a == "--pixel") {
            need(2);
            o.px = std::atof(argv[++i]);
            o.py = std::atof(argv[++i]);
            if (!(o.px > 0.0) || !(o.py > 0.0)) usage("the pixel must be positive");
        } else if (a == "--columns") {
            need(1);
            o.columns.clear();
            for (const char* s = argv[++i]; *s != '\0';) {
                char* end = nullptr;
                const long b = std::strtol(s, &end, 10);
                if (end == s || b < 1) usage("--columns takes positive counts separated by commas");
                o.columns.push_back(static_cast<int>(b));
                s = *end == ',' ? end + 1 : end;
            }
        } else if (a == "--repeats") {
            need(1);
            o.repeats = std::atoi(argv[++i]);
            if (o.repeats < 1) usage("--repeats takes a positive count");
        } else if (a == "--memory") {
            need(1);
            o.memoryGB = std::atof(argv[++i]);
            if (!(o.memoryGB > 0.0)) usage("--memory takes a positive number of GB");
        } else if (a == "--solve") {
            need(1);
            o.solve = std::atoi(argv[++i]);
            if (o.solve < 1) usage("--solve takes a positive count of modes");
        } else if (a == "--line") {
            o.line = true;
        } else if (a == "--sum-only") {
            need(1);
            o.sumOnly = std::atoi(argv[++i]);
            if (o.sumOnly < 1) usage("--sum-only takes a positive count of parts");
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    return o;
}

// Bytes of address space this process has mapped now.
double mappedBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0.0;
    statm >> pages;
    return pages * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Limits the address space to `budget` bytes beyond what is mapped now.
void limitMemory(double budget) {
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    const double wanted = mappedBytes() + budget;
    if (limit.rlim_max != RLIM_INFINITY && wanted > static_cast<double>(limit.rlim_max)) return;
    limit.rlim_cur = static_cast<rlim_t>(wanted);
    setrlimit(RLIMIT_AS, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    korvu::mpi::initialize("bench_density_ranks");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // every line out before a fatal end
    const Options o = parse(argc, argv);
    const int rank = korvu::mpi::rank(), ranks = korvu::mpi::size();
    const bool root = rank == 0;
    double budget = o.memoryGB * 1e9;
    if (!(budget > 0.0)) {
        // Rank 0's view of the machine, the same budget on every rank.
        budget = 0.8 * static_cast<double>(korvu::availableMemory()) / ranks;
        MPI_Bcast(&budget, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    }
    limitMemory(budget);
    if (root) std::printf("memory: at most %.1f GB per rank beyond the start\n", budget / 1e9);
    const char* phase = "the operator's formation";
    try {
        korvu::Inputs in;
        in.observer.plane = korvu::Plane::Map;
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        const korvu::BeamFootprint footprint = korvu::beamFootprint(korvu::gaussianMoments(in.beam), in, d);
        korvu::autoModeMesh(footprint, 0, in.observer);
        if (root)
            std::printf("auto mesh (level 0): %d x %d points, pixel %g x %g um; intensity rms %.4g x %.4g um, "
                        "coherence rms %.4g x %.4g um\n",
                        in.observer.meshX, in.observer.meshY, in.observer.pixelX, in.observer.pixelY,
                        footprint.axis[0].intensityRms, footprint.axis[1].intensityRms, footprint.axis[0].coherenceRms,
                        footprint.axis[1].coherenceRms);
        if (o.nx > 0) {
            in.observer.meshX = o.nx;
            in.observer.meshY = o.ny;
        }
        if (o.px > 0.0) {
            in.observer.pixelX = o.px;
            in.observer.pixelY = o.py;
        }
        if (o.line) in.observer.plane = korvu::Plane::Horizontal;
        const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
        const korvu::mpi::MpiPartSum sum;
        if (o.sumOnly > 0) {
            const int n = mesh.points();
            if (root)
                std::printf("mesh %d x %d points: %d points (one vector %.1f MB); the sum alone of %d parts, ranks %d\n",
                            mesh.sizeX, mesh.sizeY, n, 16.0 * n / 1e6, o.sumOnly, ranks);
            for (const int b : o.columns) {
                phase = "the sum's arrays";
                std::vector<Complex> Y(std::size_t(n) * b);
                double own = 0.0, wall = 0.0;
                for (int r = 0; r < o.repeats; ++r) {
                    MPI_Barrier(MPI_COMM_WORLD);
                    const Clock::time_point start = Clock::now();
                    sum.sum(o.sumOnly, Y.size(),
                            [&](int k, Complex* out) {
                                const Clock::time_point t = Clock::now();
                                std::fill(out, out + Y.size(), Complex(k + 1.0, 0.0));
                                own += since(t);
                            },
                            Y.data());
                    wall += since(start);
                }
                const std::vector<double> walls = gathered(wall / o.repeats), owns = gathered(own / o.repeats);
                if (root)
                    std::printf("sum, b = %3d (%.1f MB): %.4f s per sum, filling the parts %.4f s (slowest rank), "
                                "reduction %.4f s, sum of the parts' values %.17g (expected %d)\n",
                                b, 16.0 * n * b / 1e6, largest(walls), largest(owns), largest(walls) - largest(owns),
                                Y.front().real(), o.sumOnly * (o.sumOnly + 1) / 2);
            }
            return 0;
        }

        if (root)
            std::printf("mesh %d x %d points, pixel %g x %g um: %d points (one vector %.1f MB)\n", mesh.sizeX,
                        mesh.sizeY, mesh.pixelX, mesh.pixelY, mesh.points(), 16.0 * mesh.points() / 1e6);
        // The operator: every rank forms it whole (the rule's level, the bands,
        // every part's Kronecker terms).
        MPI_Barrier(MPI_COMM_WORLD);
        Clock::time_point start = Clock::now();
        double cpu = cpuSeconds();
        const korvu::QuadratureDensity density(d, mesh);
        const double formWall = since(start), formCpu = cpuSeconds() - cpu;
        const double formPeak = peakGigabytes();
        const int n = density.points(), parts = density.parts();
        const std::pair<int, int> owned = sum.ownedParts(parts);
        if (root) {
            std::printf("quadrature level %d, %d nodes, %d parts, %d Kronecker terms, bands %d x %d; "
                        "ranks %d, threads per rank %s\n",
                        density.level(), density.nodes(), parts, density.terms(), density.bandX(), density.bandY(),
                        ranks, std::getenv("OMP_NUM_THREADS") ? std::getenv("OMP_NUM_THREADS") : "(unset)");
        }
        const std::vector<double> formWalls = gathered(formWall), formCpus = gathered(formCpu),
                                  formPeaks = gathered(formPeak);
        if (root)
            std::printf("formation: %.3f s (slowest rank), CPU %.1f s per rank (mean), peak RSS %.2f GB per rank "
                        "(largest)\n",
                        largest(formWalls), mean(formCpus), largest(formPeaks));

        korvu::ProgressCallback none;
        std::vector<std::vector<double>> rankCompute, rankWall, rankCpu, rankOwnCpu;
        for (const int b : o.columns) {
            phase = "the product's vectors";
            std::vector<Complex> X(std::size_t(n) * b), Y(X.size());
            for (std::size_t i = 0; i < X.size(); ++i)
                X[i] = Complex(1.0 + 0.25 * static_cast<double>(i % 7), 0.5 - 0.125 * static_cast<double>(i % 5));
            double compute = 0.0, computeCpu = 0.0, wall = 0.0, cpuUsed = 0.0;
            phase = "the product";
            for (int r = 0; r < o.repeats; ++r) {
                MPI_Barrier(MPI_COMM_WORLD);
                korvu::ProgressReporter progress(none, 1);
                cpu = cpuSeconds();
                start = Clock::now();
                sum.sum(parts, Y.size(),
                        [&](int k, Complex* out) {
                            const Clock::time_point own = Clock::now();
                            const double ownCpu = cpuSeconds();
                            density.applyPart(k, X.data(), b, out, progress);
                            compute += since(own);
                            computeCpu += cpuSeconds() - ownCpu;
                        },
                        Y.data());
                wall += since(start);
                cpuUsed += cpuSeconds() - cpu;
            }
            const std::uint64_t h = b == 1 ? digest(Y) : 0;
            const std::vector<double> walls = gathered(wall / o.repeats), computes = gathered(compute / o.repeats),
                                      cpus = gathered(cpuUsed / o.repeats), peaks = gathered(peakGigabytes());
            rankOwnCpu.push_back(gathered(computeCpu / o.repeats));
            rankCompute.push_back(computes);
            rankWall.push_back(walls);
            rankCpu.push_back(cpus);
            if (root) {
                const double t = largest(walls), slowest = largest(computes);
                std::printf("W X, b = %3d: %9.3f s per product (%.3f s per vector), own parts %.3f s (slowest rank; "
                            "mean %.3f s), reduction %.3f s (%.1f %%), CPU %.1f s per rank (mean), peak RSS %.2f GB "
                            "per rank (largest)",
                            b, t, t / b, slowest, mean(computes), t - slowest, 100.0 * (t - slowest) / t, mean(cpus),
                            largest(peaks));
                if (b == 1) std::printf(", digest %016llx", static_cast<unsigned long long>(h));
                std::printf("\n");
            }
        }
        // Per rank: its parts, formation, and per block its own parts' seconds,
        // the whole sum and the CPU seconds, and its peak memory.
        const std::vector<double> firsts = gathered(owned.first), lasts = gathered(owned.second),
                                  peaks = gathered(peakGigabytes());
        if (root) {
            for (int r = 0; r < ranks; ++r) {
                std::printf("rank %d: parts [%d, %d), formation %.3f s (CPU %.1f s)", r, static_cast<int>(firsts[r]),
                            static_cast<int>(lasts[r]), formWalls[r], formCpus[r]);
                for (std::size_t c = 0; c < o.columns.size(); ++c)
                    std::printf(", b = %d: own %.3f s of %.3f s (CPU %.2f s, of it own parts %.2f s)", o.columns[c],
                                rankCompute[c][r], rankWall[c][r], rankCpu[c][r], rankOwnCpu[c][r]);
                std::printf(", peak RSS %.2f GB\n", peaks[r]);
            }
        }
        if (o.solve > 0) {
            if (!korvu::krylovSchurAvailable()) {
                if (root) std::printf("krylov-schur: not in this build (built without SLEPc)\n");
                return 0;
            }
            phase = "the krylov-schur solve";
            const CountingSum counting(sum, n);
            korvu::ModesSolverOptions solver;
            solver.count = o.solve;
            solver.solver = korvu::ModesSolver::KrylovSchur;
            MPI_Barrier(MPI_COMM_WORLD);
            cpu = cpuSeconds();
            start = Clock::now();
            const korvu::CoherentModes modes = korvu::leadingModes(density, counting, solver);
            const double wall = since(start), used = cpuSeconds() - cpu;
            double worst = 0.0;
            for (double r : modes.residuals) worst = std::max(worst, r);
            const std::vector<double> walls = gathered(wall), owns = gathered(counting.own),
                                      sums = gathered(counting.wall), cpus = gathered(used),
                                      peaks2 = gathered(peakGigabytes());
            if (root) {
                const double t = largest(walls), slowest = largest(owns), inSums = largest(sums);
                std::printf("krylov-schur, %d modes: %.3f s, %lld sums (%lld of one vector: %.2f per mode; %lld vectors in "
                        "all), %d restarts, "
                            "eta0 %.6g, largest residual %.2g; in the sums %.3f s (own parts %.3f s slowest rank, "
                            "reduction %.3f s), the rest %.3f s; CPU %.1f s per rank (mean), peak RSS %.2f GB per "
                            "rank (largest)\n",
                            o.solve, t, counting.sums, counting.singles,
                            static_cast<double>(counting.singles) / o.solve, counting.vectors, modes.iterations,
                            modes.coherentFraction(), worst, inSums, slowest, inSums - slowest, t - inSums,
                            mean(cpus), largest(peaks2));
            }
        }
    } catch (const korvu::Error& e) {
        std::fprintf(stderr, "rank %d: %s\n", rank, e.what());
        MPI_Abort(MPI_COMM_WORLD, 1);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "rank %d: out of memory in %s (more than %.1f GB; peak RSS %.2f GB)\n", rank, phase,
                     budget / 1e9, peakGigabytes());
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    return 0;
}
