// The computations: coherence cut, map and length, and the coherent modes,
// each as the korvu program computes it (apps/korvu/Commands.cpp): the same
// checks in the same order, the same beam, the same core calls. Each returns
// a dict of its results, which the package wraps (korvu/results.py).
//
// Progress and Ctrl-C: the core calls its progress callback now and then on
// the calling thread. The module's callback takes the GIL, asks Python for
// pending signals (PyErr_CheckSignals, which runs the SIGINT handler: a
// KeyboardInterrupt), then calls the user's progress(done, total). A signal,
// an exception of the callable or its returning False stops the computation
// (the callback returns false, the core throws Error("Interrupted")); the
// module then raises the Python exception (KeyboardInterrupt, ...) or, for
// False, korvu.Error("Interrupted").
#include <pybind11/complex.h>

#include <complex>
#include <vector>

#include "bindings.h"
#include "coherence/Coherence.h"
#include "coherence/ErrorBars.h"
#include "coherence/Modes.h"
#include "model/PairMesh.h"
#include "coherence/Quadrature.h"
#include "field/FieldBlock.h"
#include "field/FieldModel.h"
#include "field/PlanarFactor.h"

namespace korvu::python {

namespace {

// The hint the korvu program adds to the core's plane message, in the module's words.
const char* const kCutPlaneHint = " (coherence_cut and coherence_length need plane HOR or VER; use coherence_map)";

class ProgressBridge {
public:
    explicit ProgressBridge(py::handle callable) : callable_(py::reinterpret_borrow<py::object>(callable)) {
        if (!callable_.is_none() && !PyCallable_Check(callable_.ptr()))
            throw Error("Invalid progress: expected None or a callable taking (done, total)");
    }

    ProgressCallback callback() {
        return [this](long long done, long long total) { return report(done, total); };
    }

    // After the core stopped on our word: the Python exception that said so.
    void raisePending() {
        if (!pending_) return;
        py::error_already_set error = std::move(*pending_);
        pending_.reset();
        throw error;
    }

private:
    bool report(long long done, long long total) {
        if (stopped_) return false;  // once stopped, the core is only winding down
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
            pending_.emplace();
            stopped_ = true;
        } else if (!callable_.is_none()) {
            try {
                stopped_ = callable_(done, total).ptr() == Py_False;
            } catch (py::error_already_set& error) {
                pending_.emplace(std::move(error));
                stopped_ = true;
            }
        }
        return !stopped_;
    }

    py::object callable_;
    bool stopped_ = false;
    std::optional<py::error_already_set> pending_;
};

// The core's work without the GIL; a stop by the bridge raises its exception.
template <typename Work>
void compute(ProgressBridge& bridge, Work&& work) {
    try {
        runWithoutGil(std::forward<Work>(work));
    } catch (const Error&) {
        bridge.raisePending();
        throw;
    }
    // A stop asked for after the last point at which the core listens.
    bridge.raisePending();
}

enum class Kind { Cut, Map, Length };

// The far field of one macro-particle: "sinc" or "planar" (korvu --field).
FieldModel fieldModelOf(py::handle field) {
    const std::string name = py::isinstance<py::str>(field) ? field.cast<std::string>() : std::string();
    if (name != "sinc" && name != "planar")
        throw Error("Invalid field " + py::repr(field).cast<std::string>() + " (sinc or planar)");
    return name == "planar" ? FieldModel::Planar : FieldModel::Sinc;
}

// The field block with the undulator (which only the planar model reads), as the program forms it.
FieldBlock fieldOf(const Inputs& inputs, const DerivedParameters& d) {
    return fieldBlock(d.hatZ, d.hatC, planarUndulator(inputs, d));
}

struct Method {
    bool quadrature = false;
    double tolerance = 1e-6;
};

// The options of cut, map and length, checked as the korvu program checks them.
Method methodOf(py::handle method, bool beamGiven, bool errors, FieldModel field, py::handle tolerance) {
    Method m;
    const std::string name = py::isinstance<py::str>(method) ? method.cast<std::string>() : std::string();
    if (name != "mc" && name != "quadrature")
        throw Error("Invalid method " + py::repr(method).cast<std::string>() + " (mc or quadrature)");
    m.quadrature = name == "quadrature";
    const std::optional<double> t = realOf(tolerance);
    if (m.quadrature && beamGiven)
        throw Error("--method quadrature averages over the Gaussian beam of the configuration and takes no --beam");
    if (m.quadrature && errors)
        throw Error("--errors gives the Monte Carlo errors; the quadrature has none beyond its --tolerance");
    if (m.quadrature && field == FieldModel::Planar)
        throw Error("--method quadrature averages the sinc field over the Gaussian beam and takes no --field planar");
    if (!t || !(*t > 0.0)) throw Error("Invalid variable TOLERANCE");
    m.tolerance = *t;
    return m;
}

bool truth(py::handle value) {
    const int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

template <typename T>
py::array_t<T> arrayOf(const std::vector<T>& values, std::vector<py::ssize_t> shape) {
    py::array_t<T> out(shape);
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

py::array_t<double> positions(const PairMesh& mesh) {
    py::array_t<double> out(mesh.size);
    for (int i = 0; i < mesh.size; ++i) out.mutable_data()[i] = offsetMicrometres(mesh, i);
    return out;
}

// What every result carries.
py::dict commonFields(const char* kind, const char* method, FieldModel field, const Inputs& inputs,
                      const DerivedParameters& d, std::optional<std::uint32_t> seed) {
    py::dict r;
    r["kind"] = kind;
    r["method"] = method;
    r["field"] = fieldModelName(field);
    r["seed"] = seed ? py::object(py::int_(*seed)) : py::object(py::none());
    r["inputs"] = py::cast(inputs);
    r["derived"] = derivedDict(d);
    return r;
}

py::dict coherence(Kind kind, py::handle inputsObject, py::handle beamObject, py::handle methodObject,
                   py::handle errorsObject, py::handle toleranceObject, py::handle progress, py::handle fieldObject) {
    const bool map = kind == Kind::Map;
    const bool errors = truth(errorsObject);
    const FieldModel field = fieldModelOf(fieldObject);
    const Method method = methodOf(methodObject, !beamObject.is_none(), errors, field, toleranceObject);
    ProgressBridge bridge(progress);
    Inputs inputs = inputsOf(inputsObject);
    const DerivedParameters d = deriveParameters(inputs);
    if (map) {
        checkMapMeshSize(inputs.observer.meshSize);
    } else {
        try {
            checkCutPlane(inputs.observer.plane);
        } catch (const Error& error) {
            throw Error(std::string(error.what()) + kCutPlaneHint);
        }
        checkCutMeshSize(inputs.observer.meshSize);
    }
    const PairMesh mesh = pairMesh(inputs.observer, d);
    CoherenceSums sums;
    CoherenceErrors errorBars;
    std::optional<std::uint32_t> seed;
    if (method.quadrature) {
        QuadratureOptions options;
        options.tolerance = method.tolerance;
        options.progress = bridge.callback();
        compute(bridge, [&] {
            sums = map ? coherenceMapQuadrature(d, mesh, options) : coherenceCutQuadrature(d, mesh, options);
        });
    } else {
        BeamArgument beam(beamObject, d);
        CoherenceOptions options;
        options.progress = bridge.callback();
        options.field = field;
        const FieldBlock block = fieldOf(inputs, d);
        compute(bridge, [&] {
            beam.sample(inputs, d);
            const BeamView view = beam.phaseSpace().deviceView();
            const std::vector<CoherenceSums> slices =
                map ? coherenceMapSlices(view, view.count, 0, kBeamSlices, block, mesh, options)
                    : coherenceCutSlices(view, view.count, 0, kBeamSlices, block, mesh, options);
            sums = addSlices(slices);
            if (errors) errorBars = errorsFromSlices(slices, view.count);
        });
        // The beam's size is the run's NMC, as the programs log it for a file.
        inputs.beam.nmc = beam.phaseSpace().count();
        seed = beam.seed();
    }

    static const char* const kinds[] = {"cut", "map", "length"};
    py::dict r =
        commonFields(kinds[static_cast<int>(kind)], method.quadrature ? "quadrature" : "mc", field, inputs, d, seed);
    r["tolerance"] = method.quadrature ? py::object(py::float_(method.tolerance)) : py::object(py::none());
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(mesh.size)};
    if (map) {
        shape.push_back(mesh.size);
        r["x"] = positions(mesh);
        r["y"] = positions(mesh);
    } else {
        r["positions"] = positions(mesh);
    }
    r["mu"] = arrayOf(sums.mu, shape);
    r["cross"] = arrayOf(sums.cross, shape);
    r["intensity1"] = arrayOf(sums.intensity1, shape);
    r["intensity2"] = arrayOf(sums.intensity2, shape);
    if (errors) {
        py::dict e;
        e["mu"] = arrayOf(errorBars.mu, shape);
        e["intensity1"] = arrayOf(errorBars.intensity1, shape);
        e["intensity2"] = arrayOf(errorBars.intensity2, shape);
        r["errors"] = e;
    } else {
        r["errors"] = py::none();
    }
    if (kind == Kind::Length)
        r["value"] = coherenceLength(sums.mu.data(), mesh.size, inputs.observer.pixelSize);
    return r;
}

py::dict modes(py::handle inputsObject, py::handle beamObject, py::handle countObject, py::handle progress,
               py::handle fieldObject) {
    const FieldModel field = fieldModelOf(fieldObject);
    const std::optional<long long> requested = integerOf(countObject);
    const int count = requested && *requested >= 1 && *requested <= kMaxModePoints ? static_cast<int>(*requested) : 0;
    ProgressBridge bridge(progress);
    Inputs inputs = inputsOf(inputsObject);
    const DerivedParameters d = deriveParameters(inputs);
    const ModeMesh mesh = modeMesh(inputs.observer, d);
    BeamArgument beam(beamObject, d);
    CoherentModes m;
    const FieldBlock block = fieldOf(inputs, d);
    compute(bridge, [&] {
        beam.sample(inputs, d);
        // Formed on the host from the host copy of the beam, as the program does.
        m = coherentModes(beam.phaseSpace().hostView(), block, mesh, count, bridge.callback(), ModesMethod::Automatic,
                          field);
    });
    inputs.beam.nmc = beam.phaseSpace().count();
    py::dict r = commonFields("modes", "mc", field, inputs, d, beam.seed());
    const py::ssize_t points = mesh.points();
    r["x"] = arrayOf(mesh.x, {points});
    r["y"] = arrayOf(mesh.y, {points});
    r["eigenvalues"] = arrayOf(m.eigenvalues, {static_cast<py::ssize_t>(m.count)});
    r["occupations"] = arrayOf(m.occupations, {static_cast<py::ssize_t>(m.count)});
    r["profiles"] = arrayOf(m.profiles, {static_cast<py::ssize_t>(m.count), points});
    r["coherent_fraction"] = m.coherentFraction();
    r["trace"] = m.trace;
    r["solver"] = m.method;
    return r;
}

}  // namespace

void bindComputations(py::module_& m) {
    const auto coherenceOf = [](Kind kind) {
        return [kind](py::handle inputs, py::handle beam, py::handle method, py::handle errors, py::handle tolerance,
                      py::handle progress, py::handle field) {
            return coherence(kind, inputs, beam, method, errors, tolerance, progress, field);
        };
    };
    m.def("_coherence_cut", coherenceOf(Kind::Cut), py::arg("inputs"), py::arg("beam"), py::arg("method"),
          py::arg("errors"), py::arg("tolerance"), py::arg("progress"), py::arg("field"));
    m.def("_coherence_map", coherenceOf(Kind::Map), py::arg("inputs"), py::arg("beam"), py::arg("method"),
          py::arg("errors"), py::arg("tolerance"), py::arg("progress"), py::arg("field"));
    m.def(
        "_coherence_length",
        [](py::handle inputs, py::handle beam, py::handle method, py::handle tolerance, py::handle progress,
           py::handle field) {
            return coherence(Kind::Length, inputs, beam, method, py::bool_(false), tolerance, progress, field);
        },
        py::arg("inputs"), py::arg("beam"), py::arg("method"), py::arg("tolerance"), py::arg("progress"),
        py::arg("field"));
    m.def("_modes", &modes, py::arg("inputs"), py::arg("beam"), py::arg("count"), py::arg("progress"),
          py::arg("field"));
}

}  // namespace korvu::python
