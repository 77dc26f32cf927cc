// Dense complex matrix products on the host's threads with bits that do not
// depend on the number of threads.
//
// The output is cut into fixed tiles, chosen from the sizes of the product
// alone; each tile is one single-threaded BLAS call over the whole inner
// dimension, and the tiles run on parallelFor. No sum is ever split over
// tiles, so one thread or many give the same bits (a different tiling of the
// same product may round differently; the tiling never changes for given
// sizes). The arguments are those of cblas_zgemm and cblas_zgemv, in either
// storage order. Called from the thread that runs the library's parallel
// loops (not from inside a parallelFor body): each call keeps OpenBLAS to one
// thread per call while it runs (SingleThreadedBlas).
#ifndef KORVU_COMMON_PARALLEL_BLAS_H
#define KORVU_COMMON_PARALLEL_BLAS_H

#include <cblas.h>

#include <complex>

namespace korvu {

// C = alpha op(A) op(B) + beta C, C m x n, op(A) m x k, op(B) k x n.
void parallelGemm(CBLAS_ORDER order, CBLAS_TRANSPOSE transA, CBLAS_TRANSPOSE transB, int m, int n, int k,
                  std::complex<double> alpha, const std::complex<double>* A, int lda, const std::complex<double>* B,
                  int ldb, std::complex<double> beta, std::complex<double>* C, int ldc);

// y = alpha op(A) x + beta y, A rows x columns (as stored), unit strides.
void parallelGemv(CBLAS_ORDER order, CBLAS_TRANSPOSE trans, int rows, int columns, std::complex<double> alpha,
                  const std::complex<double>* A, int lda, const std::complex<double>* x, std::complex<double> beta,
                  std::complex<double>* y);

// C = A^H B (columns x columns, row-major) for A and B row-major rows x
// columns whose product is Hermitian (B = A: the Gram matrix; or B = W A
// for a Hermitian W): the upper triangle's tiles computed, the lower one
// their conjugate, the diagonal's imaginary part zero.
void parallelHermitianProduct(int rows, int columns, const std::complex<double>* A, int lda,
                              const std::complex<double>* B, int ldb, std::complex<double>* C, int ldc);

// B = B R^-1 for B row-major rows x columns and R upper triangular (row-major
// columns x columns, non-unit diagonal): each fixed block of rows of B on its own.
void parallelSolveUpperRight(int rows, int columns, const std::complex<double>* R, int ldr, std::complex<double>* B,
                             int ldb);

// The tile edges used for an output of `outputs` elements along one axis
// whose elements each sum `inner` products (for the tests and benchmarks).
int gemmTile(int outputs);
int gemvTile(int outputs, int inner);

}  // namespace korvu

#endif
