// The gathers of a run over several processes (mpi/MpiRun.h) with what each
// rank sends given per case: with equal requests every rank receives every
// slice as its owner filled it (values from a formula of the slice and the
// pair); with a rank that differs in its shape, its slices, its beam or its
// check every rank throws the same Error naming that rank and what differs,
// and nothing is moved (run under AddressSanitizer: no overrun). Run it with
// mpirun and 2 to 32 ranks (every rank holding slices); exit code 0 when
// every rank saw every case as expected. The MPI sum of a density's parts
// likewise: every rank ends with the bits of the one-process tree
// (LocalPartSum, checked against the tree by hand in tests/test_part_sum.cpp)
// on parts whose sum depends on the order of the additions, each rank
// computing only its parts; a rank whose parts, size or check differ is the
// same Error on every rank.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <mpi.h>

#include "common/Error.h"
#include "mpi/MpiPartSum.h"
#include "mpi/MpiRun.h"

namespace {

using korvu::CoherenceSums;
using korvu::kBeamSlices;
namespace mpi = korvu::mpi;

// The values rank `owner` puts into pair e of slice s.
double crossReal(int s, std::size_t e) { return 1000.0 * s + static_cast<double>(e); }
double crossImag(int s, std::size_t e) { return -static_cast<double>(s) - 0.25 * static_cast<double>(e); }
double first(int s, std::size_t e) { return s + 0.5 * static_cast<double>(e); }
double second(int s, std::size_t e) { return 2.0 * s + 3.0 * static_cast<double>(e); }

std::vector<CoherenceSums> slicesOf(const mpi::Share& share, int rows, int columns) {
    std::vector<CoherenceSums> local(static_cast<std::size_t>(share.lastSlice - share.firstSlice));
    for (int s = share.firstSlice; s < share.lastSlice; ++s) {
        CoherenceSums& slice = local[static_cast<std::size_t>(s - share.firstSlice)];
        slice.resize(rows, columns);
        for (std::size_t e = 0; e < slice.cross.size(); ++e) {
            slice.cross[e] = {crossReal(s, e), crossImag(s, e)};
            slice.intensity1[e] = first(s, e);
            slice.intensity2[e] = second(s, e);
        }
    }
    return local;
}

// One case: what this rank (`rank` of `ranks`) does, and the Error every
// rank expects ("" for none).
struct Case {
    const char* name;
    std::function<void(int rank, int ranks)> run;
    std::string expected;
};

// A gather of 3 x 5 pairs of a beam of 1000 particles with check 7, as
// changed for rank `odd` by `change`.
void gatherWith(int rank, int odd, const std::function<void(mpi::Share&, std::vector<CoherenceSums>&,
                                                            std::uint64_t&)>& change) {
    mpi::Share share = mpi::shareOf(1000);
    std::vector<CoherenceSums> local = slicesOf(share, 3, 5);
    std::uint64_t check = 7;
    if (rank == odd) change(share, local, check);
    const std::vector<CoherenceSums> all = mpi::gatherSlices(local, share, check);
    if (static_cast<int>(all.size()) != kBeamSlices) throw korvu::Error("not every slice");
    for (int s = 0; s < kBeamSlices; ++s)
        for (std::size_t e = 0; e < 15; ++e)
            if (all[s].rows != 3 || all[s].columns != 5 || all[s].cross[e].real() != crossReal(s, e) ||
                all[s].cross[e].imag() != crossImag(s, e) || all[s].intensity1[e] != first(s, e) ||
                all[s].intensity2[e] != second(s, e))
                throw korvu::Error("slice " + std::to_string(s) + " differs from its owner's");
}

// Part k's value at element e: magnitudes from 1e-8 to 1e8, so that
// another order of the additions gives other bits.
std::complex<double> partValue(int k, std::size_t e) {
    const int scale = static_cast<int>((7 * k + 3 * e) % 17) - 8;
    const double v = (1.0 + 0.37 * k + 0.011 * static_cast<double>(e)) * std::pow(10.0, scale);
    return {k % 3 == 1 ? -v : v, v / 3.0};
}

// The sum over ranks of `parts` parts of 5 elements (the size and check as
// changed for rank `odd`) equals the one-process tree's on every rank; each
// rank computes its parts only.
void partSumWith(int rank, int parts, int odd, std::size_t oddSize, std::uint64_t oddCheck) {
    const std::size_t size = rank == odd ? oddSize : 5;
    const mpi::MpiPartSum sum(rank == odd ? oddCheck : 7);
    const auto [first, last] = sum.ownedParts(parts);
    const auto compute = [&](int k, std::complex<double>* out) {
        if (k < first || k >= last) throw korvu::Error("part " + std::to_string(k) + " computed on another rank");
        for (std::size_t e = 0; e < size; ++e) out[e] = partValue(k, e);
    };
    std::vector<std::complex<double>> total(size), expected(size);
    sum.sum(parts, size, compute, total.data());
    korvu::LocalPartSum().sum(parts, size, [&](int k, std::complex<double>* out) {
        for (std::size_t e = 0; e < size; ++e) out[e] = partValue(k, e);
    }, expected.data());
    if (total != expected) throw korvu::Error("a total differs from one process's");
}

}  // namespace

int main() {
    mpi::initialize();
    const int rank = mpi::rank(), ranks = mpi::size();
    const int last = ranks - 1;
    const auto none = [](mpi::Share&, std::vector<CoherenceSums>&, std::uint64_t&) {};
    const std::vector<Case> cases = {
        {"equal requests", [&](int r, int) { gatherWith(r, -1, none); }, ""},
        {"rank 1 with more pairs",
         [&](int r, int) {
             gatherWith(r, 1, [](mpi::Share& share, std::vector<CoherenceSums>& local, std::uint64_t&) {
                 local = slicesOf(share, 6, 5);
             });
         },
         "The requests of the processes differ (rank 1 and rank 0: pairs)"},
        {"rank 0 with fewer pairs",
         [&](int r, int) {
             gatherWith(r, 0, [](mpi::Share& share, std::vector<CoherenceSums>& local, std::uint64_t&) {
                 local = slicesOf(share, 1, 5);
             });
         },
         "The requests of the processes differ (rank 1 and rank 0: pairs)"},
        {"the last rank one slice short",
         [&](int r, int) {
             gatherWith(r, last, [](mpi::Share&, std::vector<CoherenceSums>& local, std::uint64_t&) {
                 local.pop_back();
             });
         },
         "The requests of the processes differ (rank " + std::to_string(last) + " and rank 0: slices)"},
        {"rank 1 with a short intensity",
         [&](int r, int) {
             gatherWith(r, 1, [](mpi::Share&, std::vector<CoherenceSums>& local, std::uint64_t&) {
                 local.back().intensity2.pop_back();
             });
         },
         "The requests of the processes differ (rank 1 and rank 0: slices)"},
        {"the last rank with another beam and check",
         [&](int r, int) {
             gatherWith(r, last, [](mpi::Share& share, std::vector<CoherenceSums>&, std::uint64_t& check) {
                 share.particles = 2000;
                 check = 8;
             });
         },
         "The requests of the processes differ (rank " + std::to_string(last) + " and rank 0: beam, inputs)"},
        {"beams of equal size",
         [&](int, int) {
             const mpi::Share share = mpi::shareOf(100);
             korvu::PhaseSpace local(share.count());
             for (int c = 0; c < korvu::kComponents; ++c)
                 for (int i = 0; i < local.count(); ++i) local.column(c)[i] = 10.0 * (share.first + i) + c;
             const korvu::PhaseSpace all = mpi::gatherBeam(local, 100);
             for (int c = 0; c < korvu::kComponents; ++c)
                 for (int i = 0; i < 100; ++i)
                     if (all.column(c)[i] != 10.0 * i + c) throw korvu::Error("particle " + std::to_string(i));
         },
         ""},
        {"rank 1 with a larger beam",
         [&](int r, int) {
             const std::int64_t count = r == 1 ? 4000 : 100;
             korvu::PhaseSpace local(mpi::shareOf(count).count());
             mpi::gatherBeam(local, count);
         },
         "The requests of the processes differ (rank 1 and rank 0: beam)"},
        {"the last rank's share of another beam",
         [&](int r, int) {
             korvu::PhaseSpace local(mpi::shareOf(r == last ? 4000 : 100).count());
             mpi::gatherBeam(local, 100);
         },
         "The requests of the processes differ (rank " + std::to_string(last) + " and rank 0: beam)"},
        {"parts by the tree: 32 parts", [&](int r, int) { partSumWith(r, kBeamSlices, -1, 5, 7); }, ""},
        {"parts by the tree: 7 parts", [&](int r, int) { partSumWith(r, 7, -1, 5, 7); }, ""},
        {"parts by the tree: 3 parts (ranks without parts)", [&](int r, int) { partSumWith(r, 3, -1, 5, 7); }, ""},
        {"parts by the tree: one part", [&](int r, int) { partSumWith(r, 1, -1, 5, 7); }, ""},
        {"the last rank's parts of another check",
         [&](int r, int) { partSumWith(r, kBeamSlices, last, 5, 8); },
         "The requests of the processes differ (rank " + std::to_string(last) + " and rank 0: inputs)"},
        {"rank 1's parts of another size",
         [&](int r, int) { partSumWith(r, kBeamSlices, 1, 6, 7); },
         "The requests of the processes differ (rank 1 and rank 0: pairs)"},
        {"rank 1 of another number of parts",
         [&](int r, int) { partSumWith(r, r == 1 ? 16 : kBeamSlices, -1, 5, 7); },
         "The requests of the processes differ (rank 1 and rank 0: slices)"},
        {"requests equal",
         [&](int, int) { mpi::requireSameRequest({{"a", 1}, {"b", 2}}); }, ""},
        {"the last rank's request differs in two parts",
         [&](int r, int) {
             mpi::requireSameRequest({{"a", 1}, {"b", r == last ? 5u : 2u}, {"c", 3}, {"d", r == last ? 0u : 4u}});
         },
         "The requests of the processes differ (rank " + std::to_string(last) + " and rank 0: b, d)"},
    };
    int failures = 0;
    for (const Case& c : cases) {
        std::string got;
        try {
            c.run(rank, ranks);
        } catch (const korvu::Error& error) {
            got = error.what();
        }
        if (got != c.expected) {
            ++failures;
            std::cerr << "FAILED on rank " << rank << ": " << c.name << ": got \"" << got << "\", expected \""
                      << c.expected << "\"\n";
        }
    }
    int all = 0;
    MPI_Allreduce(&failures, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (rank == 0) std::cerr << "mpi gathers: " << cases.size() << " cases on " << ranks << " ranks, " << all
                             << " failures\n";
    return all == 0 ? 0 : 1;
}
