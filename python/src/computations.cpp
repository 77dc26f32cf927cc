// korvu.RunRequest, korvu.run and korvu.RunResult: the core's run layer
// (run/Run.h) in Python, and the dicts of the four conveniences
// (korvu.coherence_cut, coherence_map, coherence_length, modes), which are
// runs of requests (korvu/__init__.py).
//
// The order of the checks is that of every run: the request's options (in
// the module's words, korvu::pythonWords()), the progress argument, the
// inputs, the plane and mesh of the kind, then the beam argument.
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
#include <pybind11/stl.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "bindings.h"
#include "coherence/Modes.h"
#include "io/SummaryFile.h"
#include "run/Run.h"
#include "scan/Scan.h"

namespace korvu::python {

namespace {

// Turns Python arguments into runs of the core and the core's results back into Python objects. A
// Request parses its arguments when it is made; runRequest and scanRequest turn it into a core
// request, check it, and hand the work to compute, which runs it without the GIL. ProgressBridge
// links the two sides meanwhile: it remembers a stop and the Python exception behind it, if there
// is one, and compute raises that exception once the core has returned. A finished RunResult is
// read through the bound properties or as a dict from resultDict, both copying vectors into new
// arrays with arrayOf.
class ProgressBridge {
public:
    // A wrong argument fails here, before the work starts, rather than at the first progress
    // report. None is kept as it is and means signals are still checked but nothing is called.
    explicit ProgressBridge(py::handle callable) : callable_(py::reinterpret_borrow<py::object>(callable)) {
        if (!callable_.is_none() && !PyCallable_Check(callable_.ptr()))
            throw Error("Invalid progress: expected None or a callable taking (done, total)");
    }

    // The lambda captures `this`, so the bridge must outlive the run that uses the callback;
    // runRequest and scanRequest keep it as a local around compute.
    ProgressCallback callback() {
        return [this](long long done, long long total) { return report(done, total); };
    }

    // After the core stopped on our word: the Python exception that said so.
    void raisePending() {
        // Nothing is stored when the callable returned False, so the call returns and the core's
        // own error stands.
        if (!pending_) return;
        // The error is moved out and pending_ emptied before the throw, so the same exception
        // cannot be raised a second time.
        py::error_already_set error = std::move(*pending_);
        pending_.reset();
        throw error;
    }

private:
    bool report(long long done, long long total) {
        if (stopped_) return false;  // once stopped, the core is only winding down
        // The core runs with the GIL released, so it must be taken before touching Python. The
        // stopped_ test above comes first and needs no GIL.
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
            // The default-constructed error_already_set takes over the Python error that
            // PyErr_CheckSignals has just set and clears it from the interpreter, so the core can
            // wind down with no error left set.
            pending_.emplace();
            stopped_ = true;
        } else if (!callable_.is_none()) {
            try {
                // Compares identity with the False object: a callable that returns None, 0 or an
                // empty list does not stop the run, so one without a return statement lets it go
                // on.
                stopped_ = callable_(done, total).ptr() == Py_False;
            } catch (py::error_already_set& error) {
                // The exception is kept here instead of being thrown through the core; the core
                // sees just a false return, and compute raises the original afterwards.
                pending_.emplace(std::move(error));
                stopped_ = true;
            }
        }
        return !stopped_;
    }

    py::object callable_;
    bool stopped_ = false;
    // Set for a signal or an exception from the callable. stopped_ true with this empty means the
    // callable returned False.
    std::optional<py::error_already_set> pending_;
};

// The core's work without the GIL; a stop by the bridge raises its exception.
template <typename Work>
void compute(ProgressBridge& bridge, Work&& work) {
    // When the core reports an error after a stop, raisePending replaces it with the stored Python
    // exception; with nothing stored, the core's error goes on unchanged. A Python error raised
    // while runWithoutGil waits for the lock is not a korvu::Error, so it passes straight through.
    // If the work finished and the callable had merely returned False too late, the result is
    // kept.
    try {
        runWithoutGil(std::forward<Work>(work));
    } catch (const Error&) {
        bridge.raisePending();
        throw;
    }
    // A stop asked for after the last point at which the core listens.
    bridge.raisePending();
}

// A value that is not a str gives an empty string rather than pybind11's cast error, so the
// callers can reject it with their own message.
std::string textOf(py::handle value) {
    return py::isinstance<py::str>(value) ? value.cast<std::string>() : std::string();
}

RunKind kindOf(py::handle kind) {
    const std::string name = textOf(kind);
    // The names come from runKindName, which also names the kind in results, so input and output
    // spellings agree. The match is exact: 'Cut' is refused.
    for (RunKind k : {RunKind::Cut, RunKind::Map, RunKind::Length, RunKind::Modes})
        if (name == runKindName(k)) return k;
    // repr keeps the type visible: the number 3 shows as 3, the string as '3'.
    throw Error("Invalid kind " + py::repr(kind).cast<std::string>() + " (cut, map, length or modes)");
}

// The far field of one macro-particle: "sinc" or "planar" (korvu --field).
std::string fieldModelOf(py::handle field) {
    const std::string name = textOf(field);
    if (!isFieldModelName(name))
        throw Error("Invalid field " + py::repr(field).cast<std::string>() + " (" + fieldModelChoices() + ")");
    return name;
}

RunMethod methodOf(py::handle method) {
    const std::string name = textOf(method);
    if (name != "mc" && name != "quadrature")
        throw Error("Invalid method " + py::repr(method).cast<std::string>() + " (mc or quadrature)");
    return name == "quadrature" ? RunMethod::Quadrature : RunMethod::MonteCarlo;
}

bool truth(py::handle value) {
    // -1 means the object's truth test raised, as a NumPy array of several elements does. The
    // Python error is already set and has to be thrown on.
    const int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

// korvu.RunRequest: the request's values as parsed, the inputs and the beam
// as the Python objects given (read when the request is run).
struct Request {
    // Kept as an object and resolved by inputsOf when the request is validated or run, which is
    // also where a wrong type is reported.
    py::object inputs;
    RunKind kind = RunKind::Cut;
    RunMethod method = RunMethod::MonteCarlo;
    std::string field = fieldModelNames().front();
    double tolerance = 1e-6;  // NaN for a tolerance that is not a real number (refused by validate)
    bool errors = false;
    int modes = 10;           // 0 for a count that is not one (refused by the modes)
    bool projected = false;   // the quadrature modes of a line's projected density
    bool autoModes = false;   // modes='auto': the count by occupation
    ModesSolver solver = ModesSolver::Automatic;
    double residualTolerance = kDefaultResidualTolerance;  // NaN for one that is not a real number
    py::object beam;          // None, a korvu.Beam or an (n, 5) array
    std::optional<std::uint32_t> seed;
    RunRequest::Mesh mesh = RunRequest::Mesh::Inputs;

    Request(py::handle inputsObject, py::handle kindObject, py::handle methodObject, py::handle fieldObject,
            py::handle beamObject, py::handle seedObject, py::handle errorsObject, py::handle toleranceObject,
            py::handle modesObject, py::handle projectedObject, py::handle meshObject, py::handle solverObject,
            py::handle residualToleranceObject)
        : inputs(py::reinterpret_borrow<py::object>(inputsObject)),
          beam(py::reinterpret_borrow<py::object>(beamObject)) {
        // The order here decides which error a caller sees when several arguments are wrong. Some
        // bad values are not refused here but passed on in a form that is refused later, such as
        // NaN or 0.
        kind = kindOf(kindObject);
        errors = truth(errorsObject);
        projected = truth(projectedObject);
        field = fieldModelOf(fieldObject);
        method = methodOf(methodObject);
        tolerance = realOf(toleranceObject).value_or(std::numeric_limits<double>::quiet_NaN());
        // For 'auto' the count below finds no integer, so modes becomes 0 and autoModes carries
        // the choice; the bound `modes` property therefore has to test autoModes first.
        autoModes = py::isinstance<py::str>(modesObject) && modesObject.cast<std::string>() == "auto";
        const std::optional<long long> count = integerOf(modesObject);
        if (!meshObject.is_none()) {
            const std::string choice = textOf(meshObject);
            if (choice != "inputs" && choice != "auto")
                throw Error("Invalid mesh " + py::repr(meshObject).cast<std::string>() + " (inputs or auto)");
            if (choice == "auto") mesh = RunRequest::Mesh::Auto;
        }
        // Brings the count into int range while keeping bad values recognisable: 10 stays 10, 0
        // and -3 become 0, and 5000000000 becomes kMaxModePoints + 1. A plain cast of that last
        // one could wrap to a count that looks valid.
        modes = count && *count >= 1 && *count <= kMaxModePoints ? static_cast<int>(*count)
                : count && *count > kMaxModePoints                ? kMaxModePoints + 1
                                                                  : 0;
        if (!py::isinstance<py::str>(solverObject))
            throw Error("Invalid solver " + py::repr(solverObject).cast<std::string>() +
                        " (automatic, dense, randomized, krylov-schur)");
        solver = modesSolverNamed(solverObject.cast<std::string>());
        residualTolerance = realOf(residualToleranceObject).value_or(std::numeric_limits<double>::quiet_NaN());
        if (!seedObject.is_none()) {
            // A given beam has its particles already, so a seed would have no effect; it is
            // refused, not ignored.
            if (!beam.is_none()) throw Error("Invalid seed: only a sampled beam (beam=None) takes a seed");
            seed = seedOf(seedObject);
        }
    }

    // The core's request without the inputs and the beam's particles.
    RunRequest core() const {
        RunRequest r;
        r.kind = kind;
        r.method = method;
        r.field = field;
        r.tolerance = tolerance;
        r.errors = errors;
        r.modes = modes;
        r.mesh = mesh;
        r.projected = projected;
        r.autoModes = autoModes;
        r.solver = solver;
        r.residualTolerance = residualTolerance;
        // A given beam is marked as Particles with no data attached, so validateOptions can judge
        // the combination before an array is converted; runRequest fills in the particles later.
        // With neither beam nor seed, r.beam keeps its default.
        if (!beam.is_none())
            r.beam.kind = BeamSource::Kind::Particles;
        else if (seed)
            r.beam = BeamSource::fromSeed(*seed);
        return r;
    }
};

// PyErr_WarnEx returns nonzero when the user's warning filters turn the warning into an exception:
// before the run this prevents the work, after it the finished result is dropped.
RunResult runRequest(const Request& request, py::handle progress) {
    RunRequest core = request.core();
    // Checks that need no inputs come first, so a bad option is reported even when `inputs` is
    // wrong as well.
    core.validateOptions(pythonWords());
    ProgressBridge bridge(progress);
    core.inputs = inputsOf(request.inputs);
    core.validate(pythonWords());
    // Declared outside the block because core.beam is built from its phase space: the BeamArgument
    // holds the converted copy, or the reference that keeps the korvu.Beam alive, and must last
    // until compute returns.
    std::optional<BeamArgument> beam;
    if (core.method == RunMethod::MonteCarlo && !request.beam.is_none()) {
        // Done while the GIL is held, since it reads Python objects. The inputs are validated by
        // now, and their derived scales decide whether a korvu.Beam can be used as it is.
        beam.emplace(request.beam, deriveParameters(core.inputs));
        core.beam = BeamSource::fromParticles(beam->phaseSpace(), beam->seed());
    }
    // The warnings before the work, as the korvu program gives them.
    for (const std::string& warning : runWarnings(core))
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
    RunResult result;
    // The lambda itself touches no Python object; the bridge takes the GIL when it needs it. The
    // result goes to a local outside the lambda and is returned after the GIL is held again.
    compute(bridge, [&] { result = run(core, bridge.callback(), pythonWords()); });
    // What the mesh holds of the beam is known after the run.
    for (const std::string& warning : result.meshWarnings)
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
    return result;
}

// korvu._korvu.scan: the request's computation over the values of `over`
// (scan/Scan.h). A sampled beam only: every point draws its own (from the
// seed, or the clock).
struct ScanRun {
    // Kept with the table because scanWarningLines needs both after the scan.
    ScanRequest scan;
    ScanTable table;
};
ScanRun scanRequest(const Request& request, const std::string& over, py::handle valuesObject,
                    py::handle followObject, py::handle progress) {
    ScanRequest scan;
    scan.run = request.core();
    // Nearly the order of runRequest: options, then the progress argument and the inputs, with the
    // beam refused and the values parsed in between.
    scan.run.validateOptions(pythonWords());
    if (!request.beam.is_none())
        throw Error("Invalid beam: a scan samples the beam of every point (beam=None, with a seed or from the clock)");
    scan.over = over;
    // Takes an iterable of any kind, a generator included, and reads it once. A value realOf does
    // not accept, such as True or a string, ends the parsing with an error.
    for (py::handle v : py::iter(valuesObject)) {
        const std::optional<double> value = realOf(v);
        if (!value) throw Error("Invalid scan value " + py::repr(v).cast<std::string>());
        scan.values.push_back(*value);
    }
    scan.followResonance = truth(followObject);
    // The scan binding builds its list of result dicts from table.results, which this asks runScan
    // to keep.
    scan.keepResults = true;
    ProgressBridge bridge(progress);
    scan.run.inputs = inputsOf(request.inputs);
    validateScan(scan, pythonWords(), scanPythonWords());
    for (const std::string& warning : runWarnings(scan.run))
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
    ScanTable table;
    // runScan gets one callback for the whole scan, so a stop during one point ends the scan
    // through the same path as a single run.
    compute(bridge, [&] { table = runScan(scan, bridge.callback(), {}, pythonWords(), scanPythonWords()); });
    // The points' warnings (the modes' mesh and solver), once per text.
    for (const std::string& warning : scanWarningLines(scan, table))
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
    return {std::move(scan), std::move(table)};
}

template <typename T>
py::array_t<T> arrayOf(const std::vector<T>& values, std::vector<py::ssize_t> shape) {
    // The shape must multiply out to values.size(): the copy below writes that many elements
    // without a check. Values are laid out row by row, so with shape {2, 3} element (1, 0) is
    // values[3].
    py::array_t<T> out(shape);
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// The shape of the pair arrays: (n,) for a cut or length, (n, n) for a map.
py::object optionalNumber(const std::optional<double>& v) { return v ? py::object(py::float_(*v)) : py::object(py::none()); }

// The absolute numbers (run/AbsoluteFlux.h): flux and coherent flux only
// where the kind has them.
void addFlux(py::dict& d, const AbsoluteFlux& a) {
    d["intensity_unit"] = a.intensityUnit;
    d["on_axis_flux_density"] = a.onAxis;
    d["flux_density_centre"] = a.fluxDensityCentre;
    // An absent number leaves its key out of the dict, whereas the properties of RunResult give
    // None.
    if (a.flux) d["flux"] = *a.flux;
    if (a.coherentFlux) d["coherent_flux"] = *a.coherentFlux;
}

// A cut on 101 points has shape (101,). A map adds the number of columns held by the sums, so its
// rows and columns are sized separately.
std::vector<py::ssize_t> pairShape(const RunResult& r) {
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(r.mesh.size)};
    if (r.kind == RunKind::Map) shape.push_back(r.sums.columns);
    return shape;
}

py::object seedObject(const RunResult& r) { return r.seed ? py::object(py::int_(*r.seed)) : py::object(py::none()); }

// The global measures of a map or modes run as the lines of its
// outputSummary.txt, name to value (the counts as int); None for the other kinds.
py::object measuresObject(const RunResult& r) {
    if (r.kind != RunKind::Map && r.kind != RunKind::Modes) return py::none();
    py::dict d;
    std::vector<SummaryLine> lines = summaryLines(r.measures);
    for (const SummaryLine& line : meshSummaryLines(r)) lines.push_back(line);
    for (const SummaryLine& line : lines) {
        // The lines carry plain numbers, so the Python type is chosen by name. rfind(prefix, 0) ==
        // 0 tests whether the name starts with the prefix.
        const bool whole = line.name == "modes_kept" || line.name.rfind("modes_holding_", 0) == 0 ||
                           line.name == "degree_of_coherence_lower_bound";
        // The bool test comes first: degree_of_coherence_lower_bound also counts as whole above,
        // but this branch makes it True or False, not 1 or 0.
        if (line.name == "degree_of_coherence_lower_bound" || line.name.rfind(kProjectedOver, 0) == 0)
            d[py::str(line.name)] = py::bool_(line.value != 0.0);
        else if (whole)
            d[py::str(line.name)] = py::int_(static_cast<long long>(line.value));
        else
            d[py::str(line.name)] = py::float_(line.value);
    }
    return d;
}

// The fields of korvu.Result (korvu/results.py), in their order.
py::dict resultDict(const RunResult& r) {
    py::dict d;
    d["kind"] = runKindName(r.kind);
    d["method"] = runMethodName(r.method);
    d["field"] = r.field;
    d["seed"] = seedObject(r);
    d["inputs"] = py::cast(r.inputs);
    d["derived"] = derivedDict(r.derived);
    d["warnings"] = py::cast(r.warnings);
    addFlux(d, r.absolute);
    // Modes have their own set of keys and return early; within this function modeMesh is
    // dereferenced only on this branch.
    if (r.kind == RunKind::Modes) {
        const py::ssize_t points = r.modeMesh->points();
        const py::ssize_t count = r.modes.count;
        d["x"] = arrayOf(r.modeMesh->x, {points});
        d["y"] = arrayOf(r.modeMesh->y, {points});
        d["eigenvalues"] = arrayOf(r.modes.eigenvalues, {count});
        d["occupations"] = arrayOf(r.modes.occupations, {count});
        // Profiles are stored one mode after another: with 400 points, mode 2 starts at element
        // 800 and becomes row 2.
        d["profiles"] = arrayOf(r.modes.profiles, {count, points});
        d["coherent_fraction"] = r.modes.coherentFraction();
        d["trace"] = r.modes.trace;
        d["solver"] = r.modes.method;
        d["residuals"] = arrayOf(r.modes.residuals, {count});
        d["solver_iterations"] = r.modes.iterations;
        d["residual_tolerance"] = r.modes.residualTolerance;
        d["measures"] = measuresObject(r);
        return d;
    }
    const bool quadrature = r.method == RunMethod::Quadrature;
    // The key is present for both methods, with None for Monte Carlo; the bound `tolerance`
    // property gives the stored number in either case.
    d["tolerance"] = quadrature ? py::object(py::float_(r.tolerance)) : py::object(py::none());
    const std::vector<py::ssize_t> shape = pairShape(r);
    const py::ssize_t n = r.mesh.size;
    // Rows of a map follow x and columns follow y, matching the shape from pairShape; cuts and
    // lengths have one axis, under another key.
    if (r.kind == RunKind::Map) {
        d["x"] = arrayOf(r.positions, {n});
        d["y"] = arrayOf(r.columnPositions, {static_cast<py::ssize_t>(r.columnPositions.size())});
    } else {
        d["positions"] = arrayOf(r.positions, {n});
    }
    d["mu"] = arrayOf(r.sums.mu, shape);
    d["cross"] = arrayOf(r.sums.cross, shape);
    d["intensity1"] = arrayOf(r.sums.intensity1, shape);
    d["intensity2"] = arrayOf(r.sums.intensity2, shape);
    // The key exists with or without errors, so a reader can test for None. There is no entry for
    // cross.
    if (r.errors) {
        py::dict e;
        e["mu"] = arrayOf(r.errors->mu, shape);
        e["intensity1"] = arrayOf(r.errors->intensity1, shape);
        e["intensity2"] = arrayOf(r.errors->intensity2, shape);
        d["errors"] = e;
    } else {
        d["errors"] = py::none();
    }
    if (r.kind == RunKind::Length) d["value"] = r.length;
    if (r.kind == RunKind::Map) d["measures"] = measuresObject(r);
    return d;
}

// An attribute of the pairs' kinds (cut, map, length); None for the modes.
template <typename Get>
auto pairsOnly(Get get) {
    // `get` is captured by value because the returned lambda outlives this call. The explicit
    // return type is needed because py::none() and the getter's py::object are different types.
    return [get](const RunResult& r) -> py::object {
        if (r.kind == RunKind::Modes) return py::none();
        return get(r);
    };
}
template <typename Get>
auto modesOnly(Get get) {
    // The kind is tested before the getter runs, so the profiles getter dereferences modeMesh for
    // a modes run alone.
    return [get](const RunResult& r) -> py::object {
        if (r.kind != RunKind::Modes) return py::none();
        return get(r);
    };
}

}  // namespace

void bindComputations(py::module_& m) {
    // The constructor takes plain handles, so pybind11 converts nothing and wrong types reach
    // Request, which words the errors. The py::arg list must stay in the order of the Request
    // constructor: since its parameters are all handles, a swap would compile unnoticed.
    py::class_<Request>(m, "RunRequest", R"doc(
One run: RunRequest(inputs, kind="cut", method="mc", field="sinc", beam=None,
seed=None, errors=False, tolerance=1e-6, modes=10, projected=False,
mesh="inputs", solver="automatic", residual_tolerance=1e-6).

kind: "cut", "map", "length" or "modes". method: "mc" or "quadrature" (no
beam, no errors, sinc field only). projected: the modes of a line (plane HOR
or VER) of the density projected over the other axis (by Monte Carlo summed
over the other axis of mesh_x, pixel_x, mesh_y, pixel_y). modes (kind
"modes"): the number of modes kept, or "auto" (the fewest holding 99 % of the
intensity on the mesh, at most 2000); solver: "automatic", "dense",
"randomized" or "krylov-schur"; residual_tolerance: the solver stops when
||W psi - lambda psi|| <= residual_tolerance lambda_0 for every kept mode. beam: None (sampled when
run: from `seed`, or from the clock when seed is None), a korvu.Beam (used
as it is, so one beam serves many requests) or an (n, 5) array in the file
units. The values are checked when the request is made (their types) and
when it is validated or run (their combinations, the inputs). mesh (modes):
"inputs" (mesh_x, pixel_x, mesh_y, pixel_y; 0: mesh_size, pixel_size) or
"auto" (a mesh that holds +-4 rms of the beam's intensity with 4 pixels per
rms coherence width, refined until eta0 changes by less than `tolerance`).
)doc")
        .def(py::init<py::handle, py::handle, py::handle, py::handle, py::handle, py::handle, py::handle, py::handle,
                      py::handle, py::handle, py::handle, py::handle, py::handle>(),
             py::arg("inputs"), py::arg("kind") = "cut", py::arg("method") = "mc", py::arg("field") = "sinc",
             py::arg("beam") = py::none(), py::arg("seed") = py::none(), py::arg("errors") = false,
             py::arg("tolerance") = 1e-6, py::arg("modes") = 10, py::arg("projected") = false,
             py::arg("mesh") = "inputs", py::arg("solver") = "automatic",
             py::arg("residual_tolerance") = kDefaultResidualTolerance)
        .def_readonly("inputs", &Request::inputs)
        .def_property_readonly("kind", [](const Request& r) { return runKindName(r.kind); })
        .def_property_readonly("method", [](const Request& r) { return runMethodName(r.method); })
        .def_property_readonly("field", [](const Request& r) { return r.field; })
        .def_readonly("beam", &Request::beam)
        .def_readonly("seed", &Request::seed)
        .def_readonly("errors", &Request::errors)
        .def_readonly("tolerance", &Request::tolerance)
        .def_property_readonly("modes",
                               [](const Request& r) { return r.autoModes ? py::object(py::str("auto")) : py::cast(r.modes); })
        .def_property_readonly("solver", [](const Request& r) { return modesSolverName(r.solver); })
        .def_readonly("residual_tolerance", &Request::residualTolerance)
        .def_property_readonly("mesh", [](const Request& r) {
            return r.mesh == RunRequest::Mesh::Auto ? "auto" : "inputs";
        })
        .def_readonly("projected", &Request::projected)
        .def(
            "validate",
            [](const Request& r) {
                // Follows the first steps of runRequest without starting a run. The beam object is
                // not converted, so an array's shape and values are examined when the request is
                // run.
                RunRequest core = r.core();
                core.validateOptions(pythonWords());
                core.inputs = inputsOf(r.inputs);
                core.validate(pythonWords());
            },
            "Raises korvu.Error for a request that cannot run (as run() would, before any work).")
        .def("__repr__", [](const Request& r) {
            return std::string("korvu.RunRequest(kind='") + runKindName(r.kind) + "', method='" +
                   runMethodName(r.method) + "', field='" + r.field + "')";
        });

    // Array properties build a new NumPy array at each access, so changing one does not alter the
    // result, and a loop does better to fetch it once.
    py::class_<RunResult>(m, "RunResult", R"doc(
The result of korvu.run. Every kind: kind, method, field, tolerance, seed,
particles, inputs (nmc: the size of the beam used), derived, log_sections;
in absolute units (docs/physics.md) intensity_unit, on_axis_flux_density,
flux_density_centre, flux (map, modes) and coherent_flux (modes), else None.
cut, map, length: positions (um per mesh index; a map's x and y), mu, cross,
intensity1, intensity2 ((n, n) for a map), errors (None or korvu.RunErrors),
length (kind length). modes: x, y (um per point), eigenvalues, occupations,
profiles, coherent_fraction, trace, solver. map and modes: measures (dict of
the global measures, as in outputSummary.txt; None for the other kinds).
as_dict(): the fields of korvu.Result.
)doc")
        .def_property_readonly("kind", [](const RunResult& r) { return runKindName(r.kind); })
        .def_property_readonly("method", [](const RunResult& r) { return runMethodName(r.method); })
        .def_property_readonly("field", [](const RunResult& r) { return r.field; })
        .def_readonly("tolerance", &RunResult::tolerance)
        .def_property_readonly("seed", &seedObject)
        .def_readonly("particles", &RunResult::particles)
        .def_property_readonly("inputs", [](const RunResult& r) { return r.inputs; })
        .def_property_readonly("derived", [](const RunResult& r) { return derivedDict(r.derived); })
        .def_readonly("log_sections", &RunResult::logSections)
        .def_readonly("warnings", &RunResult::warnings,
                      "The run's warnings (as korvu prints them after 'korvu: warning: ').")
        .def_property_readonly("intensity_unit", [](const RunResult& r) { return r.absolute.intensityUnit; },
                               "ph/s/0.1%bw/mm^2 per unit of the intensity sums (intensity1, intensity2, trace).")
        .def_property_readonly("on_axis_flux_density", [](const RunResult& r) { return r.absolute.onAxis; },
                               "One electron's harmonic on axis at the current, ph/s/0.1%bw/mrad^2.")
        .def_property_readonly("flux_density_centre", [](const RunResult& r) { return r.absolute.fluxDensityCentre; },
                               "The flux density at the point nearest the observer, ph/s/0.1%bw/mm^2.")
        .def_property_readonly("flux", [](const RunResult& r) { return optionalNumber(r.absolute.flux); },
                               "The flux through the mesh, ph/s/0.1%bw (map, modes; else None).")
        .def_property_readonly("coherent_flux",
                               [](const RunResult& r) { return optionalNumber(r.absolute.coherentFlux); },
                               "eta0 x flux, ph/s/0.1%bw (modes; else None).")
        .def_property_readonly("positions", pairsOnly([](const RunResult& r) -> py::object {
                                   return arrayOf(r.positions, {static_cast<py::ssize_t>(r.positions.size())});
                               }))
        .def_property_readonly("mu", pairsOnly([](const RunResult& r) -> py::object { return arrayOf(r.sums.mu, pairShape(r)); }))
        .def_property_readonly("cross",
                               pairsOnly([](const RunResult& r) -> py::object { return arrayOf(r.sums.cross, pairShape(r)); }))
        .def_property_readonly("intensity1", pairsOnly([](const RunResult& r) -> py::object {
                                   return arrayOf(r.sums.intensity1, pairShape(r));
                               }))
        .def_property_readonly("intensity2", pairsOnly([](const RunResult& r) -> py::object {
                                   return arrayOf(r.sums.intensity2, pairShape(r));
                               }))
        .def_property_readonly("errors", [](const RunResult& r) -> py::object {
            // A new SimpleNamespace is filled at each access, giving attributes such as
            // r.errors.mu, where as_dict() gives a dict.
            if (!r.errors) return py::none();
            py::object errors = py::module_::import("types").attr("SimpleNamespace")();
            const std::vector<py::ssize_t> shape = pairShape(r);
            errors.attr("mu") = arrayOf(r.errors->mu, shape);
            errors.attr("intensity1") = arrayOf(r.errors->intensity1, shape);
            errors.attr("intensity2") = arrayOf(r.errors->intensity2, shape);
            return errors;
        })
        .def_property_readonly("length", [](const RunResult& r) -> py::object {
            return r.kind == RunKind::Length ? py::object(py::float_(r.length)) : py::object(py::none());
        })
        .def_property_readonly("x", [](const RunResult& r) -> py::object {
            // For modes x holds one coordinate per mesh point; for a map it holds the row axis.
            // Cuts and lengths give None and have `positions` instead.
            if (r.kind == RunKind::Modes) return arrayOf(r.modeMesh->x, {r.modeMesh->points()});
            if (r.kind == RunKind::Map) return arrayOf(r.positions, {static_cast<py::ssize_t>(r.positions.size())});
            return py::none();
        })
        .def_property_readonly("y", [](const RunResult& r) -> py::object {
            if (r.kind == RunKind::Modes) return arrayOf(r.modeMesh->y, {r.modeMesh->points()});
            if (r.kind == RunKind::Map)
                return arrayOf(r.columnPositions, {static_cast<py::ssize_t>(r.columnPositions.size())});
            return py::none();
        })
        .def_property_readonly("eigenvalues", modesOnly([](const RunResult& r) -> py::object {
                                   return arrayOf(r.modes.eigenvalues, {r.modes.count});
                               }))
        .def_property_readonly("occupations", modesOnly([](const RunResult& r) -> py::object {
                                   return arrayOf(r.modes.occupations, {r.modes.count});
                               }))
        .def_property_readonly("profiles", modesOnly([](const RunResult& r) -> py::object {
                                   return arrayOf(r.modes.profiles, {r.modes.count, r.modeMesh->points()});
                               }))
        .def_property_readonly("coherent_fraction", modesOnly([](const RunResult& r) -> py::object {
                                   return py::float_(r.modes.coherentFraction());
                               }))
        .def_property_readonly("trace",
                               modesOnly([](const RunResult& r) -> py::object { return py::float_(r.modes.trace); }))
        .def_property_readonly("solver",
                               modesOnly([](const RunResult& r) -> py::object { return py::str(r.modes.method); }))
        .def_property_readonly("residuals", modesOnly([](const RunResult& r) -> py::object {
                                   return arrayOf(r.modes.residuals, {static_cast<py::ssize_t>(r.modes.residuals.size())});
                               }),
                               "||W psi_k - lambda_k psi_k|| / lambda_0 of each kept mode (modes; else None).")
        .def_property_readonly("solver_iterations", modesOnly([](const RunResult& r) -> py::object {
                                   return py::int_(r.modes.iterations);
                               }),
                               "The iterations of an iterative solver, 0 for dense (modes; else None).")
        .def_property_readonly("residual_tolerance", modesOnly([](const RunResult& r) -> py::object {
                                   return py::float_(r.modes.residualTolerance);
                               }),
                               "The tolerance of the solver's stopping rule (modes; else None).")
        .def_property_readonly("measures", &measuresObject)
        .def("as_dict", &resultDict, "The fields of the korvu.Result of this run (korvu/results.py).")
        .def("__repr__", [](const RunResult& r) {
            return std::string("korvu.RunResult(kind='") + runKindName(r.kind) + "', method='" +
                   runMethodName(r.method) + "', seed=" + (r.seed ? std::to_string(*r.seed) : std::string("None")) +
                   ")";
        });

    m.def(
        "scan",
        [](const Request& request, const std::string& over, py::handle values, py::handle follow,
           py::handle progress) {
            // The scan's warnings are raised inside scanRequest and also returned in the tuple at
            // the end.
            const ScanRun scanRun = scanRequest(request, over, values, follow, progress);
            const ScanTable& table = scanRun.table;
            // One row per entry of table.rows, one column per name. Rows are copied without a
            // check, so each must hold names.size() values; with 4 names, row 2 starts at element
            // 8.
            py::array_t<double> rows({static_cast<py::ssize_t>(table.rows.size()),
                                      static_cast<py::ssize_t>(table.names.size())});
            for (std::size_t k = 0; k < table.rows.size(); ++k)
                std::copy(table.rows[k].begin(), table.rows[k].end(),
                          rows.mutable_data(static_cast<py::ssize_t>(k), 0));
            py::list results;
            for (const RunResult& r : table.results) results.append(resultDict(r));
            return py::make_tuple(table.names, rows, results, scanWarningLines(scanRun.scan, table));
        },
        py::arg("request"), py::arg("over"), py::arg("values"), py::arg("follow_resonance") = false,
        py::arg("progress") = py::none(),
        "The request's computation over `values` of `over` (korvu.scan): (names, rows, result dicts, warnings).");

    // With progress=None the bridge still polls for signals, so Ctrl-C stops a run that has no
    // callable.
    m.def(
        "run", [](const Request& request, py::handle progress) { return runRequest(request, progress); },
        py::arg("request"), py::arg("progress") = py::none(),
        R"doc(
Runs a korvu.RunRequest and returns its korvu.RunResult. progress: None or a
callable progress(done, total); returning False stops (korvu.Error("Interrupted")).
)doc");
}

}  // namespace korvu::python
