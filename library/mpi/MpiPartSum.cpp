#include "mpi/MpiPartSum.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/Error.h"
#include "mpi/MpiRun.h"

#ifdef KORVU_MPI
#include <mpi.h>
#endif

namespace korvu::mpi {

namespace {

using Complex = std::complex<double>;

int firstPartOf(int r, int parts, int ranks) {
    return static_cast<int>(static_cast<long long>(parts) * r / ranks);
}

#ifdef KORVU_MPI
// At most this many doubles per message.
constexpr std::size_t kChunk = std::size_t{1} << 28;

void sendArray(const Complex* data, std::size_t size, int to) {
    const double* d = reinterpret_cast<const double*>(data);
    for (std::size_t first = 0; first < 2 * size; first += kChunk)
        MPI_Send(d + first, static_cast<int>(std::min(kChunk, 2 * size - first)), MPI_DOUBLE, to, 0, MPI_COMM_WORLD);
}

void receiveArray(Complex* data, std::size_t size, int from) {
    double* d = reinterpret_cast<double*>(data);
    for (std::size_t first = 0; first < 2 * size; first += kChunk)
        MPI_Recv(d + first, static_cast<int>(std::min(kChunk, 2 * size - first)), MPI_DOUBLE, from, 0,
                 MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

void broadcastArray(Complex* data, std::size_t size, int from) {
    double* d = reinterpret_cast<double*>(data);
    for (std::size_t first = 0; first < 2 * size; first += kChunk)
        MPI_Bcast(d + first, static_cast<int>(std::min(kChunk, 2 * size - first)), MPI_DOUBLE, from, MPI_COMM_WORLD);
}

// The sums of one call over the ranks.
class TreeOverRanks {
public:
    TreeOverRanks(int parts, std::size_t size, const std::function<void(int, Complex*)>& compute)
        : parts_(parts), size_(size), compute_(compute), me_(rank()), ranks_(mpi::size()) {}

    // The subtrees of this rank's parts, then the joins; the root's sum on
    // the rank of part 0 (null elsewhere).
    const Complex* root() {
        computeOwn(0, parts_);
        return join(0, parts_);
    }

private:
    int owner(int k) const { return ownerOfPart(k, parts_, ranks_); }
    bool onOneRank(int a, int b) const { return owner(a) == owner(b - 1); }

    // The largest subtrees of [a, b) on one rank, this rank's summed by the tree.
    void computeOwn(int a, int b) {
        if (onOneRank(a, b)) {
            if (owner(a) != me_) return;
            std::vector<Complex>& sum = held_[a];
            sum.resize(size_);
            partTreeSum(a, b, size_, compute_, sum.data());
            return;
        }
        const int m = partTreeSplit(a, b);
        computeOwn(a, m);
        computeOwn(m, b);
    }

    // The sum of [a, b) on the rank of part a (its array there, null elsewhere).
    Complex* join(int a, int b) {
        if (onOneRank(a, b)) return owner(a) == me_ ? held_[a].data() : nullptr;
        const int m = partTreeSplit(a, b);
        Complex* const left = join(a, m);
        Complex* right = join(m, b);
        const int leftRank = owner(a), rightRank = owner(m);
        if (leftRank != rightRank) {
            if (me_ == rightRank) sendArray(right, size_, leftRank);
            if (me_ != leftRank) return nullptr;
            received_.resize(size_);
            receiveArray(received_.data(), size_, rightRank);
            right = received_.data();
        }
        if (me_ != leftRank) return nullptr;
        for (std::size_t i = 0; i < size_; ++i) left[i] += right[i];
        return left;
    }

    int parts_;
    std::size_t size_;
    const std::function<void(int, Complex*)>& compute_;
    int me_, ranks_;
    std::map<int, std::vector<Complex>> held_;  // by first part
    std::vector<Complex> received_;
};

void append(std::string& names, const char* name) { names += (names.empty() ? "" : ", ") + std::string(name); }
#endif

}  // namespace

int ownerOfPart(int k, int parts, int ranks) {
    int r = 0;
    while (r + 1 < ranks && firstPartOf(r + 1, parts, ranks) <= k) ++r;
    return r;
}

std::pair<int, int> MpiPartSum::ownedParts(int parts) const {
    const int r = rank(), n = size();
    return {firstPartOf(r, parts, n), firstPartOf(r + 1, parts, n)};
}

void MpiPartSum::sum(int parts, std::size_t size, const std::function<void(int part, Complex* out)>& compute,
                     Complex* total) const {
#ifdef KORVU_MPI
    if (mpi::size() > 1) {
        if (parts < 1) throw Error("Invalid number of parts of the cross-spectral density");
        // Every rank's parts, size and check, compared with rank 0's before anything moves.
        const std::int64_t mine[3] = {parts, static_cast<std::int64_t>(size), static_cast<std::int64_t>(check_)};
        std::vector<std::int64_t> all(3 * static_cast<std::size_t>(mpi::size()));
        MPI_Allgather(mine, 3, MPI_INT64_T, all.data(), 3, MPI_INT64_T, MPI_COMM_WORLD);
        for (int r = 0; r < mpi::size(); ++r) {
            std::string names;
            if (all[3 * r] != all[0]) append(names, "slices");
            if (all[3 * r + 1] != all[1]) append(names, "pairs");
            if (all[3 * r + 2] != all[2]) append(names, "inputs");
            if (!names.empty()) throw Error(requestsDifferMessage(r, names));
        }
        TreeOverRanks tree(parts, size, compute);
        const Complex* const root = tree.root();
        const int holder = ownerOfPart(0, parts, mpi::size());  // rank 0 unless more ranks than parts
        if (rank() == holder) std::copy(root, root + size, total);
        broadcastArray(total, size, holder);
        return;
    }
#endif
    LocalPartSum().sum(parts, size, compute, total);
}

}  // namespace korvu::mpi
