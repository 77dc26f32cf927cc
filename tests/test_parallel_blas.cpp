// The tiled products of common/ParallelBlas.h: each against sums formed
// element by element in long double here (a table of shapes in both storage
// orders, with and without transposes, inside one tile and across tile
// edges, with leading dimensions beyond the sizes), and the same bits on
// one thread as on several.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/ParallelBlas.h"

namespace {

using Complex = std::complex<double>;
using Wide = std::complex<long double>;

std::vector<Complex> numbers(std::size_t size, std::uint32_t seed) {
    std::vector<Complex> v(size);
    std::uint32_t state = seed * 2654435761u + 12345u;
    auto uniform = [&state] {
        state = 1664525u * state + 1013904223u;
        return (static_cast<double>(state) + 0.5) / 4294967296.0 - 0.5;
    };
    for (Complex& x : v) {
        const double re = uniform();
        x = Complex(re, uniform());
    }
    return v;
}

// Element (i, j) of a matrix stored in `order` with leading dimension ld.
std::size_t at(CBLAS_ORDER order, int i, int j, int ld) {
    return order == CblasRowMajor ? std::size_t(i) * ld + j : std::size_t(j) * ld + i;
}

// op(M)(i, j) for M stored in `order`.
Wide op(CBLAS_TRANSPOSE t, CBLAS_ORDER order, const std::vector<Complex>& M, int ld, int i, int j) {
    const Complex e = t == CblasNoTrans ? M[at(order, i, j, ld)] : M[at(order, j, i, ld)];
    return t == CblasConjTrans ? Wide(std::conj(e)) : Wide(e);
}

template <typename Compute>
std::vector<Complex> onThreads(int threads, Compute compute) {
    const int all = omp_get_max_threads();
    omp_set_num_threads(threads);
    std::vector<Complex> out = compute();
    omp_set_num_threads(all);
    return out;
}

bool sameBits(const std::vector<Complex>& a, const std::vector<Complex>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)) == 0;
}

int manyThreads() { return std::max(4, omp_get_max_threads()); }

struct GemmCase {
    CBLAS_ORDER order;
    CBLAS_TRANSPOSE a, b;
    int m, n, k, pad;  // pad: leading dimensions beyond the stored sizes
};

TEST(ParallelBlas, GemmAgreesWithSumsAndKeepsItsBits) {
    const GemmCase cases[] = {
        {CblasRowMajor, CblasNoTrans, CblasNoTrans, 7, 5, 3, 0},          // one call
        {CblasRowMajor, CblasNoTrans, CblasNoTrans, 600, 40, 90, 0},      // tiles of rows
        {CblasRowMajor, CblasConjTrans, CblasNoTrans, 300, 270, 120, 3},  // both edges crossed
        {CblasRowMajor, CblasNoTrans, CblasTrans, 257, 300, 64, 1},
        {CblasColMajor, CblasConjTrans, CblasNoTrans, 280, 3, 700, 2},    // a basis's V^H Y
        {CblasColMajor, CblasNoTrans, CblasNoTrans, 700, 260, 50, 0},     // a basis's V Q
        {CblasColMajor, CblasTrans, CblasConjTrans, 290, 260, 33, 5},
    };
    const Complex alpha(0.75, -0.5), beta(-0.25, 0.125);
    for (const GemmCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + " x " + std::to_string(c.n) + " x " + std::to_string(c.k));
        const bool row = c.order == CblasRowMajor;
        // Stored shapes of A (m x k as op) and B (k x n as op).
        const int ar = c.a == CblasNoTrans ? c.m : c.k, ac = c.a == CblasNoTrans ? c.k : c.m;
        const int br = c.b == CblasNoTrans ? c.k : c.n, bc = c.b == CblasNoTrans ? c.n : c.k;
        const int lda = (row ? ac : ar) + c.pad, ldb = (row ? bc : br) + c.pad, ldc = (row ? c.n : c.m) + c.pad;
        const std::vector<Complex> A = numbers(std::size_t(lda) * (row ? ar : ac), 1);
        const std::vector<Complex> B = numbers(std::size_t(ldb) * (row ? br : bc), 2);
        const std::vector<Complex> C0 = numbers(std::size_t(ldc) * (row ? c.m : c.n), 3);
        const auto compute = [&] {
            std::vector<Complex> C = C0;
            korvu::parallelGemm(c.order, c.a, c.b, c.m, c.n, c.k, alpha, A.data(), lda, B.data(), ldb, beta, C.data(),
                                ldc);
            return C;
        };
        const std::vector<Complex> one = onThreads(1, compute), many = onThreads(manyThreads(), compute);
        EXPECT_TRUE(sameBits(one, many));
        double worst = 0.0;
        for (int i = 0; i < c.m; ++i)
            for (int j = 0; j < c.n; ++j) {
                Wide sum = 0;
                for (int p = 0; p < c.k; ++p) sum += op(c.a, c.order, A, lda, i, p) * op(c.b, c.order, B, ldb, p, j);
                const Wide expected = Wide(alpha) * sum + Wide(beta) * Wide(C0[at(c.order, i, j, ldc)]);
                worst = std::max(worst, double(std::abs(Wide(one[at(c.order, i, j, ldc)]) - expected)));
            }
        EXPECT_LT(worst, 1e-15 * c.k + 1e-15);
        // The padding is never written.
        for (int i = 0; i < (row ? c.m : c.n); ++i)
            for (int j = row ? c.n : c.m; j < ldc; ++j)
                EXPECT_EQ(one[std::size_t(i) * ldc + j], C0[std::size_t(i) * ldc + j]);
    }
}

struct GemvCase {
    CBLAS_ORDER order;
    CBLAS_TRANSPOSE t;
    int rows, columns, pad;
};

TEST(ParallelBlas, GemvAgreesWithSumsAndKeepsItsBits) {
    const GemvCase cases[] = {
        {CblasColMajor, CblasConjTrans, 9, 4, 0},      // one call
        {CblasColMajor, CblasConjTrans, 5000, 90, 3},  // a basis's V^H y: tiles of columns
        {CblasColMajor, CblasNoTrans, 5000, 90, 0},    // a basis's V q: tiles of rows
        {CblasRowMajor, CblasNoTrans, 3000, 200, 1},
        {CblasRowMajor, CblasTrans, 2000, 300, 2},
    };
    const Complex alpha(-1.0, 0.0), beta(1.0, 0.0);
    for (const GemvCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns));
        const bool row = c.order == CblasRowMajor;
        const int ld = (row ? c.columns : c.rows) + c.pad;
        const int outputs = c.t == CblasNoTrans ? c.rows : c.columns, inner = c.t == CblasNoTrans ? c.columns : c.rows;
        const std::vector<Complex> A = numbers(std::size_t(ld) * (row ? c.rows : c.columns), 4);
        const std::vector<Complex> x = numbers(std::size_t(inner), 5), y0 = numbers(std::size_t(outputs), 6);
        const auto compute = [&] {
            std::vector<Complex> y = y0;
            korvu::parallelGemv(c.order, c.t, c.rows, c.columns, alpha, A.data(), ld, x.data(), beta, y.data());
            return y;
        };
        const std::vector<Complex> one = onThreads(1, compute), many = onThreads(manyThreads(), compute);
        EXPECT_TRUE(sameBits(one, many));
        double worst = 0.0;
        for (int i = 0; i < outputs; ++i) {
            Wide sum = 0;
            for (int p = 0; p < inner; ++p) sum += op(c.t, c.order, A, ld, i, p) * Wide(x[std::size_t(p)]);
            worst = std::max(worst, double(std::abs(Wide(one[std::size_t(i)]) -
                                                    (Wide(alpha) * sum + Wide(beta) * Wide(y0[std::size_t(i)])))));
        }
        EXPECT_LT(worst, 1e-15 * inner + 1e-15);
    }
}

// A^H B for B = A (the Gram matrix) and for B = A D with a real diagonal D
// (A^H D A, Hermitian): exactly Hermitian, the sums' values; then
// B R^-1 for the upper triangular R of the Gram matrix's Cholesky factor
// gives back columns whose Gram matrix is the identity.
TEST(ParallelBlas, HermitianProductAndTriangularSolve) {
    for (const int columns : {12, 300}) {
        SCOPED_TRACE(columns);
        const int rows = 2 * columns + 17;
        const std::vector<Complex> A = numbers(std::size_t(rows) * columns, 7);
        std::vector<Complex> AD(A);  // A D
        for (int p = 0; p < rows; ++p)
            for (int c = 0; c < columns; ++c) AD[std::size_t(p) * columns + c] *= 1.0 + 0.5 * std::sin(p);
        for (const std::vector<Complex>* B : {&A, static_cast<const std::vector<Complex>*>(&AD)}) {
            const auto compute = [&] {
                std::vector<Complex> G(std::size_t(columns) * columns);
                korvu::parallelHermitianProduct(rows, columns, A.data(), columns, B->data(), columns, G.data(),
                                                columns);
                return G;
            };
            const std::vector<Complex> one = onThreads(1, compute), many = onThreads(manyThreads(), compute);
            EXPECT_TRUE(sameBits(one, many));
            double worst = 0.0;
            for (int i = 0; i < columns; ++i)
                for (int j = 0; j < columns; ++j) {
                    EXPECT_EQ(one[std::size_t(i) * columns + j], std::conj(one[std::size_t(j) * columns + i]));
                    Wide sum = 0;
                    for (int p = 0; p < rows; ++p)
                        sum += Wide(std::conj(A[std::size_t(p) * columns + i])) *
                               Wide((*B)[std::size_t(p) * columns + j]);
                    worst = std::max(worst, double(std::abs(Wide(one[std::size_t(i) * columns + j]) - sum)));
                }
            EXPECT_LT(worst, 1e-15 * rows);
        }
        // R: the upper Cholesky factor of the Gram matrix, by hand.
        std::vector<Complex> G(std::size_t(columns) * columns), R(G.size(), Complex(0.0, 0.0));
        korvu::parallelHermitianProduct(rows, columns, A.data(), columns, A.data(), columns, G.data(), columns);
        for (int i = 0; i < columns; ++i) {
            Wide d = G[std::size_t(i) * columns + i];
            for (int p = 0; p < i; ++p) d -= std::norm(Wide(R[std::size_t(p) * columns + i]));
            const long double rii = std::sqrt(d.real());
            R[std::size_t(i) * columns + i] = Complex(double(rii), 0.0);
            for (int j = i + 1; j < columns; ++j) {
                Wide s = G[std::size_t(i) * columns + j];
                for (int p = 0; p < i; ++p)
                    s -= std::conj(Wide(R[std::size_t(p) * columns + i])) * Wide(R[std::size_t(p) * columns + j]);
                R[std::size_t(i) * columns + j] = Complex(s / rii);
            }
        }
        const auto solve = [&] {
            std::vector<Complex> Q = A;
            korvu::parallelSolveUpperRight(rows, columns, R.data(), columns, Q.data(), columns);
            return Q;
        };
        const std::vector<Complex> Q = onThreads(1, solve);
        EXPECT_TRUE(sameBits(Q, onThreads(manyThreads(), solve)));
        double worst = 0.0;
        for (int i = 0; i < columns; ++i)
            for (int j = 0; j < columns; ++j) {
                Wide sum = 0;
                for (int p = 0; p < rows; ++p)
                    sum += Wide(std::conj(Q[std::size_t(p) * columns + i])) * Wide(Q[std::size_t(p) * columns + j]);
                worst = std::max(worst, double(std::abs(sum - Wide(i == j ? 1.0 : 0.0))));
            }
        EXPECT_LT(worst, 1e-11);
    }
}

}  // namespace
