// Keeps OpenBLAS (and the LAPACK routines on it) to one thread per call while
// it is alive. Its threaded kernels may split sums differently for different
// thread counts; the library runs its own fixed tasks around single-threaded
// calls instead, so that results never depend on the number of threads.
#ifndef KORVU_COMMON_SINGLE_THREADED_BLAS_H
#define KORVU_COMMON_SINGLE_THREADED_BLAS_H

#include <cblas.h>

namespace korvu {

class SingleThreadedBlas {
public:
    SingleThreadedBlas() : previous_(openblas_get_num_threads()) { openblas_set_num_threads(1); }
    ~SingleThreadedBlas() { openblas_set_num_threads(previous_); }
    SingleThreadedBlas(const SingleThreadedBlas&) = delete;
    SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;

private:
    int previous_;
};

}  // namespace korvu

#endif
