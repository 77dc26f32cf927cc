// korvu.Beam, sample_beam, read_beam, and NumPy arrays as beams.
//
// A beam is held in the core's reduced units (beam/PhaseSpace.h), with the
// scales of the inputs it was made for. The file units (m, rad, relative) are
// those of the phase-space files; an array in them is reduced exactly as
// korvu::toReducedUnits reduces a file's numbers, so the same numbers give the
// same bits as `korvu cut --beam FILE`. The way back (Beam.array()) multiplies
// by the scales again, exact only to rounding.
#include <cmath>
#include <limits>

#include "beam/BeamGenerator.h"
#include "io/PhaseSpaceFile.h"
#include "bindings.h"
#include "common/MemoryBudget.h"
#include "run/Run.h"

namespace korvu::python {

namespace {

// Component c of a reduced value back in the file units.
double fileUnits(const Beam& b, int c, double reduced) {
    switch (c) {
        case 0:
        case 2: return reduced * b.scalingTransverse / 1000000.0;
        case 1:
        case 3: return reduced * b.scalingAngular / 1000000.0;
        default: return reduced / b.scalingEnergy;
    }
}

bool sameScales(const Beam& b, const DerivedParameters& d) {
    return b.scalingTransverse == d.scalingTransverse && b.scalingAngular == d.scalingAngular &&
           b.scalingEnergy == d.scalingEnergy;
}

// An (n, 5) NumPy array of real numbers in the file units, reduced.
PhaseSpace phaseSpaceOfArray(py::handle object, const DerivedParameters& d) {
    if (!py::isinstance<py::array>(object))
        throw Error("Invalid beam: expected None, a korvu.Beam or a NumPy array of shape (n, 5)");
    const py::array a = py::reinterpret_borrow<py::array>(object);
    if (a.ndim() != 2 || a.shape(1) != kComponents)
        throw Error("Invalid beam array: shape must be (n, 5), got " + py::str(a.attr("shape")).cast<std::string>());
    const char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw Error("Invalid beam array: dtype must be real numbers, got " + py::str(a.dtype()).cast<std::string>());
    checkParticleCount(a.shape(0));
    // The array as C-ordered doubles (itself when it is one, else NumPy's
    // copy, whose memory is checked first). A failure of the conversion is
    // korvu.Error, never pybind11's error without a Python error.
    using Doubles = py::array_t<double, py::array::c_style>;
    if (!py::isinstance<Doubles>(a))
        requireMemory(bytesFor(static_cast<double>(a.shape(0)) * kComponents, sizeof(double)), "phase space memory");
    Doubles values;
    try {
        values = py::module_::import("numpy").attr("ascontiguousarray")(a, py::dtype::of<double>()).cast<Doubles>();
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_MemoryError)) throw Error("Unable to allocate phase space memory");
        throw Error("Invalid beam array: " + py::str(error.value()).cast<std::string>());
    }
    const int count = static_cast<int>(a.shape(0));
    PhaseSpace space(count);
    const double* v = values.data();
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < kComponents; ++c) {
            const double value = v[static_cast<std::size_t>(i) * kComponents + c];
            if (!std::isfinite(value)) throw Error("Invalid beam array: non-finite value in row " + std::to_string(i));
            if (!(std::fabs(value) < kLargestBeamValue))
                throw Error("Invalid beam array: value of magnitude 1e150 or more in row " + std::to_string(i));
            space.column(c)[i] = value;
        }
    toReducedUnits(space.columns(), count, d);
    return space;
}

// The beam's values in the file units, as reduced again with other scales.
PhaseSpace rescaled(const Beam& b, const DerivedParameters& d) {
    const int count = b.phaseSpace.count();
    PhaseSpace space(count);
    for (int c = 0; c < kComponents; ++c)
        for (int i = 0; i < count; ++i) space.column(c)[i] = fileUnits(b, c, b.phaseSpace.column(c)[i]);
    toReducedUnits(space.columns(), count, d);
    return space;
}

// An (n, 5) array of the beam, in the file units or reduced.
py::array_t<double> arrayOf(const Beam& b, bool reduced) {
    const int count = b.phaseSpace.count();
    py::array_t<double> out({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(kComponents)});
    double* o = out.mutable_data();
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < kComponents; ++c) {
            const double value = b.phaseSpace.column(c)[i];
            o[static_cast<std::size_t>(i) * kComponents + c] = reduced ? value : fileUnits(b, c, value);
        }
    return out;
}

}  // namespace

std::uint32_t seedOf(py::handle seed) {
    const std::optional<long long> value = integerOf(seed);
    if (!value || *value < 0 || *value > 4294967295LL)
        throw Error("Invalid seed: expected a whole number from 0 to 4294967295");
    return static_cast<std::uint32_t>(*value);
}

BeamArgument::BeamArgument(py::handle object, const DerivedParameters& derived) {
    if (py::isinstance<Beam>(object)) {
        Beam& beam = object.cast<Beam&>();
        seed_ = beam.seed;
        if (sameScales(beam, derived)) {
            keepAlive_ = py::reinterpret_borrow<py::object>(object);
            space_ = &beam.phaseSpace;
        } else {
            owned_.emplace(rescaled(beam, derived));
            space_ = &*owned_;
        }
        return;
    }
    owned_.emplace(phaseSpaceOfArray(object, derived));
    space_ = &*owned_;
}

void bindBeam(py::module_& m) {
    py::class_<Beam>(m, "Beam", R"doc(
A beam of macro-particles, held in the core's reduced units.

Made by korvu.sample_beam (the programs' generator), korvu.read_beam (a
phase-space file) or Beam(array, inputs) (an (n, 5) array in the file units:
x [m], x' [rad], y [m], y' [rad], relative energy deviation).
)doc")
        .def(py::init([](py::handle array, py::handle inputs) {
                 const DerivedParameters d = deriveParameters(inputsOf(inputs));
                 return Beam(phaseSpaceOfArray(array, d), d, std::nullopt);
             }),
             py::arg("array"), py::arg("inputs"))
        .def_property_readonly("count", [](const Beam& b) { return b.phaseSpace.count(); },
                               "The number of macro-particles.")
        .def_property_readonly(
            "seed", [](const Beam& b) -> py::object { return b.seed ? py::object(py::int_(*b.seed)) : py::object(py::none()); },
            "The seed it was sampled with (the calendar second of the clock), or None.")
        .def("__len__", [](const Beam& b) { return b.phaseSpace.count(); })
        .def(
            "array", [](const Beam& b) { return arrayOf(b, false); },
            "An (n, 5) float64 array in the file units (m, rad, m, rad, relative): the reduced values times the "
            "scales, exact only to rounding.")
        .def(
            "reduced", [](const Beam& b) { return arrayOf(b, true); },
            "An (n, 5) float64 array of the reduced coordinates the core computes with.")
        .def("__repr__", [](const Beam& b) {
            return "korvu.Beam(count=" + std::to_string(b.phaseSpace.count()) +
                   ", seed=" + (b.seed ? std::to_string(*b.seed) : std::string("None")) + ")";
        });

    m.def(
        "sample_beam",
        [](py::handle inputs, py::handle seed) {
            const Inputs in = inputsOf(inputs);
            const bool fixed = !seed.is_none();
            const std::uint32_t seconds = fixed ? seedOf(seed) : 0u;
            const DerivedParameters d = deriveParameters(in);
            std::optional<PhaseSpace> space;
            std::uint32_t used = 0;
            runWithoutGil([&] {
                space.emplace(in.beam.nmc);
                BeamGenerator generator = fixed ? BeamGenerator::fromSeed(seconds) : BeamGenerator::fromClock();
                used = generator.state1();
                generator.fill(in.beam, d, *space);
            });
            return Beam(std::move(*space), d, used);
        },
        py::arg("inputs"), py::arg("seed") = py::none(),
        R"doc(
The Gaussian beam of `inputs` (sigmax ... energy_spread, nmc macro-particles)
drawn by the programs' generator: seeded as a run started at calendar second
`seed` (0 .. 4294967295) would be, or from the clock when None. The same seed
gives the particles of `korvu cut --seed SEED`, bit for bit.
)doc");

    m.def(
        "read_beam",
        [](py::object path, py::handle inputs) {
            const std::string name = py::module_::import("os").attr("fspath")(path).cast<std::string>();
            const DerivedParameters d = deriveParameters(inputsOf(inputs));
            std::optional<PhaseSpace> space;
            runWithoutGil([&] { space.emplace(readBeamFile(name, d)); });
            return Beam(std::move(*space), d, std::nullopt);
        },
        py::arg("path"), py::arg("inputs"),
        R"doc(
A phase-space file (five numbers per macro-particle: x [m], x' [rad], y [m],
y' [rad], relative energy deviation) read as `korvu cut --beam FILE` reads it.
)doc");
}

}  // namespace korvu::python
