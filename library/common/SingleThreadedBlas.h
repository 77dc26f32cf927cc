// Keeps OpenBLAS (and the LAPACK routines on it) to one thread per call while
// it is alive. Its threaded kernels may split sums differently for different
// thread counts; the library runs its own fixed tasks around single-threaded
// calls instead, so that results never depend on the number of threads.
#ifndef KORVU_COMMON_SINGLE_THREADED_BLAS_H
#define KORVU_COMMON_SINGLE_THREADED_BLAS_H

#include <cblas.h>

// OpenBLAS's (pthreads build) call that stops its pool of threads; weak, so
// that a BLAS without it links too.
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));

namespace korvu {

// OpenBLAS starts its pool of threads when it is loaded, and they spin for
// about 0.1 s before they sleep, beside the program's own threads. A program
// that calls BLAS only single-threaded or not at all (the example programs)
// stops the pool at its start; a later BLAS call starts it again.
inline void stopBlasThreadPool() {
    if (blas_thread_shutdown_ != nullptr) blas_thread_shutdown_();
}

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
