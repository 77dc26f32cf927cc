// korvu._korvu: the module, its exception and the compute lock.
#include "bindings.h"

#include <pthread.h>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace korvu::python {

std::timed_mutex& computeLock() {
    static std::timed_mutex lock;
    return lock;
}

std::optional<long long> integerOf(py::handle value) {
    if (PyBool_Check(value.ptr()) || PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr())) return std::nullopt;
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        PyErr_Clear();
        return std::nullopt;
    }
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || (result == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    return result;
}

std::optional<double> realOf(py::handle value) {
    if (PyBool_Check(value.ptr())) return std::nullopt;
    if (PyFloat_Check(value.ptr())) return PyFloat_AsDouble(value.ptr());
    if (PyIndex_Check(value.ptr()) || py::isinstance(value, py::module_::import("numpy").attr("floating"))) {
        const double result = PyFloat_AsDouble(value.ptr());
        if (result == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        return result;
    }
    return std::nullopt;
}

namespace {

// A process forked from one whose OpenMP runtime has started its threads
// (multiprocessing's "fork") inherits the runtime's state but none of the
// threads: libgomp would wait for them forever at the first parallel loop.
// The child therefore computes on its own thread; the results are the same
// bits, as for any thread count.
void singleThreadedAfterFork() {
#ifdef _OPENMP
    omp_set_num_threads(1);
#endif
}

}  // namespace

}  // namespace korvu::python

PYBIND11_MODULE(_korvu, m) {
    namespace py = pybind11;
    using namespace korvu::python;
    m.doc() = "KORVU: transverse coherence of partially coherent undulator radiation (the core's extension; "
              "use the package korvu).";
    m.attr("__version__") = KORVU_VERSION;
    // korvu::Error becomes korvu.Error, a ValueError with the core's message.
    auto& error = py::register_local_exception<korvu::Error>(m, "Error", PyExc_ValueError);
    error.attr("__module__") = "korvu";
    error.doc() = "Every failure of korvu: the message is the one the korvu program prints after 'korvu: '.";
    pthread_atfork(nullptr, nullptr, singleThreadedAfterFork);
    bindInputs(m);
    bindBeam(m);
    bindComputations(m);
}
