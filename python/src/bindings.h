// The extension korvu._korvu: shared declarations of its parts.
//   module.cpp        the module, korvu.Error, the compute lock
//   inputs.cpp        korvu.Inputs, read_config, the derived parameters as a dict
//   beam.cpp          korvu.Beam, sample_beam, read_beam, NumPy arrays as beams
//   computations.cpp  korvu.RunRequest, korvu.run, korvu.RunResult, progress and Ctrl-C
// Everything computes through the core's run layer (run/Run.h), as the korvu
// program does; errors are korvu::Error, which the module
// turns into korvu.Error (a ValueError) with the same message.
#ifndef KORVU_PYTHON_BINDINGS_H
#define KORVU_PYTHON_BINDINGS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "beam/PhaseSpace.h"
#include "common/Error.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu::python {

namespace py = pybind11;

void bindInputs(py::module_& m);
void bindBeam(py::module_& m);
void bindComputations(py::module_& m);

// --- inputs.cpp ---

// The korvu.Inputs behind `object`; Error("Invalid inputs: expected a
// korvu.Inputs") for anything else.
const Inputs& inputsOf(py::handle object);
// The derived and reduced parameters, snake_case keys in the order of
// DerivedParameters.
py::dict derivedDict(const DerivedParameters& d);

// --- beam.cpp ---

// A beam in reduced units, with the scales it was reduced with and the seed
// it was sampled from (none for a beam read or given as an array).
struct Beam {
    PhaseSpace phaseSpace;
    double scalingTransverse = 0.0;
    double scalingAngular = 0.0;
    double scalingEnergy = 0.0;
    std::optional<std::uint32_t> seed;

    Beam(PhaseSpace space, const DerivedParameters& d, std::optional<std::uint32_t> s)
        : phaseSpace(std::move(space)),
          scalingTransverse(d.scalingTransverse),
          scalingAngular(d.scalingAngular),
          scalingEnergy(d.scalingEnergy),
          seed(s) {}
};

// The beam argument of a computation, made ready for the core (with the GIL).
//   korvu.Beam:  used as it is when its scales are those of `derived`, else
//                converted through the file units;
//   NumPy array: (n, 5) in the file units, reduced as the phase-space files are.
// (None, a beam to be sampled, is the run layer's: BeamSource::fromClock.)
class BeamArgument {
public:
    BeamArgument(py::handle object, const DerivedParameters& derived);
    PhaseSpace& phaseSpace() { return *space_; }
    std::optional<std::uint32_t> seed() const { return seed_; }

private:
    py::object keepAlive_;  // the korvu.Beam whose phase space is used
    std::optional<PhaseSpace> owned_;
    PhaseSpace* space_ = nullptr;
    std::optional<std::uint32_t> seed_;
};

// A seed of the generator (0 .. 4294967295); Error("Invalid seed: expected a
// whole number from 0 to 4294967295") for anything else.
std::uint32_t seedOf(py::handle seed);

// --- module.cpp ---

// Computations from different Python threads run one at a time (each uses
// every core already, and the core keeps process-wide state around its BLAS
// calls); the lock is waited for without the GIL.
std::timed_mutex& computeLock();

// Runs `work` (core code only: no Python objects) with the GIL released and
// the compute lock held. While it waits for the lock, a pending signal
// (Ctrl-C) is raised in Python. Exceptions other than korvu::Error become
// one, with the korvu program's wording ("Out of memory", the exception's
// text).
template <typename Work>
void runWithoutGil(Work&& work) {
    std::unique_lock<std::timed_mutex> hold(computeLock(), std::defer_lock);
    py::gil_scoped_release release;
    while (!hold.try_lock_for(std::chrono::milliseconds(100))) {
        const py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    try {
        work();
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw Error("Out of memory");
    } catch (const std::exception& e) {
        throw Error(e.what());
    }
}

// Python's integer of a value that is one (int, NumPy integer; not bool), else nothing.
std::optional<long long> integerOf(py::handle value);
// Python's float of a real number (float, int, NumPy numbers; not bool), else nothing.
std::optional<double> realOf(py::handle value);

}  // namespace korvu::python

#endif
