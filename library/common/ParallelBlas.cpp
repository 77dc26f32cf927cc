#include "common/ParallelBlas.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/ParallelFor.h"
#include "common/SingleThreadedBlas.h"

namespace korvu {

namespace {

using Complex = std::complex<double>;

// Products smaller than this (complex multiply-adds) run as one call.
constexpr double kSerialWork = 1 << 18;
// The edge of a tile of a matrix product's output.
constexpr int kGemmTile = 256;
// The fewest outputs of a tile of a matrix-vector product (a multiple of
// which every tile is), and the work a tile should at least hold.
constexpr int kGemvGrain = 16;
constexpr double kGemvTileWork = 1 << 18;

bool transposed(CBLAS_TRANSPOSE t) { return t != CblasNoTrans; }

// The element (i, j) of a matrix stored in `order` with leading dimension ld.
std::size_t at(CBLAS_ORDER order, int i, int j, int ld) {
    return order == CblasRowMajor ? std::size_t(i) * ld + std::size_t(j) : std::size_t(j) * ld + std::size_t(i);
}

}  // namespace

int gemmTile(int outputs) { return std::max(1, std::min(outputs, kGemmTile)); }

int gemvTile(int outputs, int inner) {
    const double wanted = kGemvTileWork / std::max(1, inner);
    const int grains = static_cast<int>(std::min<double>(outputs, wanted) + kGemvGrain - 1) / kGemvGrain;
    return std::max(1, std::min(outputs, std::max(1, grains) * kGemvGrain));
}

void parallelGemm(CBLAS_ORDER order, CBLAS_TRANSPOSE transA, CBLAS_TRANSPOSE transB, int m, int n, int k,
                  Complex alpha, const Complex* A, int lda, const Complex* B, int ldb, Complex beta, Complex* C,
                  int ldc) {
    if (m <= 0 || n <= 0) return;
    const SingleThreadedBlas blas;
    const bool serial = double(m) * n * k <= kSerialWork;
    const int tm = serial ? m : gemmTile(m), tn = serial ? n : gemmTile(n);
    const int rowsOfTiles = (m + tm - 1) / tm, columnsOfTiles = (n + tn - 1) / tn;
    const auto tile = [&](std::int64_t t) {
        const int i0 = static_cast<int>(t / columnsOfTiles) * tm, j0 = static_cast<int>(t % columnsOfTiles) * tn;
        const int rows = std::min(tm, m - i0), columns = std::min(tn, n - j0);
        // Rows i0.. of op(A) and columns j0.. of op(B), whole along k.
        const Complex* a = A + (transposed(transA) ? at(order, 0, i0, lda) : at(order, i0, 0, lda));
        const Complex* b = B + (transposed(transB) ? at(order, j0, 0, ldb) : at(order, 0, j0, ldb));
        cblas_zgemm(order, transA, transB, rows, columns, k, &alpha, a, lda, b, ldb, &beta, C + at(order, i0, j0, ldc),
                    ldc);
    };
    const std::int64_t tiles = std::int64_t(rowsOfTiles) * columnsOfTiles;
    if (tiles == 1) {
        tile(0);
        return;
    }
    parallelFor(0, tiles, 1, [&](std::int64_t t0, std::int64_t t1) {
        for (std::int64_t t = t0; t < t1; ++t) tile(t);
    });
}

void parallelGemv(CBLAS_ORDER order, CBLAS_TRANSPOSE trans, int rows, int columns, Complex alpha, const Complex* A,
                  int lda, const Complex* x, Complex beta, Complex* y) {
    const bool t = transposed(trans);
    const int outputs = t ? columns : rows, inner = t ? rows : columns;
    if (outputs <= 0) return;
    const SingleThreadedBlas blas;
    const int size = double(outputs) * inner <= kSerialWork ? outputs : gemvTile(outputs, inner);
    const std::int64_t tiles = (outputs + size - 1) / size;
    const auto tile = [&](std::int64_t s) {
        const int o0 = static_cast<int>(s) * size, count = std::min(size, outputs - o0);
        // Outputs o0.. are rows o0.. of A (no transpose) or its columns o0...
        const Complex* a = A + (t ? at(order, 0, o0, lda) : at(order, o0, 0, lda));
        cblas_zgemv(order, trans, t ? rows : count, t ? count : columns, &alpha, a, lda, x, 1, &beta, y + o0, 1);
    };
    if (tiles == 1) {
        tile(0);
        return;
    }
    parallelFor(0, tiles, 1, [&](std::int64_t s0, std::int64_t s1) {
        for (std::int64_t s = s0; s < s1; ++s) tile(s);
    });
}

void parallelHermitianProduct(int rows, int columns, const Complex* A, int lda, const Complex* B, int ldb, Complex* C,
                              int ldc) {
    if (columns <= 0) return;
    const SingleThreadedBlas blas;
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    const bool serial = double(columns) * columns * rows <= kSerialWork;
    const int size = serial ? columns : gemmTile(columns);
    const int edge = (columns + size - 1) / size;
    // The tiles (i, j) with j >= i, row by row.
    const std::int64_t tiles = std::int64_t(edge) * (edge + 1) / 2;
    const auto tile = [&](std::int64_t t) {
        int i = 0;
        while (t >= edge - i) t -= edge - i++;
        const int j = i + static_cast<int>(t);
        const int i0 = i * size, j0 = j * size;
        const int m = std::min(size, columns - i0), n = std::min(size, columns - j0);
        cblas_zgemm(CblasRowMajor, CblasConjTrans, CblasNoTrans, m, n, rows, &one, A + i0, lda, B + j0, ldb, &zero,
                    C + std::size_t(i0) * ldc + j0, ldc);
    };
    if (tiles == 1) {
        tile(0);
    } else {
        parallelFor(0, tiles, 1, [&](std::int64_t t0, std::int64_t t1) {
            for (std::int64_t t = t0; t < t1; ++t) tile(t);
        });
    }
    for (int i = 0; i < columns; ++i) {
        C[std::size_t(i) * ldc + i].imag(0.0);
        for (int j = 0; j < i; ++j) C[std::size_t(i) * ldc + j] = std::conj(C[std::size_t(j) * ldc + i]);
    }
}

void parallelSolveUpperRight(int rows, int columns, const Complex* R, int ldr, Complex* B, int ldb) {
    if (rows <= 0 || columns <= 0) return;
    const SingleThreadedBlas blas;
    const Complex one(1.0, 0.0);
    const int size = double(rows) * columns * columns <= kSerialWork ? rows : gemmTile(rows);
    const std::int64_t tiles = (rows + size - 1) / size;
    parallelFor(0, tiles, 1, [&](std::int64_t t0, std::int64_t t1) {
        for (std::int64_t t = t0; t < t1; ++t) {
            const int r0 = static_cast<int>(t) * size;
            cblas_ztrsm(CblasRowMajor, CblasRight, CblasUpper, CblasNoTrans, CblasNonUnit, std::min(size, rows - r0),
                        columns, &one, R, ldr, B + std::size_t(r0) * ldb, ldb);
        }
    });
}

}  // namespace korvu
