// korvu.Inputs (the configuration, one attribute per key in lower case),
// read_config, and the derived and reduced parameters as a dict.
//
// Every value set goes through the core's setConfigValue with the source
// "Inputs", as text: a str as it is (accepted exactly as in the files), an
// integer as its decimal digits, a float as Python's repr (the shortest text
// that reads back as the same double). So a value is refused exactly when the
// files would refuse its text: Inputs(nmc=1.5) -> "Invalid value for NMC in
// Inputs", Inputs(gamma=float("inf")) -> "Invalid value for GAMMA in Inputs".
#include <pybind11/stl.h>

#include <vector>

#include "bindings.h"
#include "io/ConfigFiles.h"

namespace korvu::python {

namespace {

// One configuration key: its attribute, its key in the files, how to read it.
struct Key {
    const char* attribute;
    const char* file;
    const char* doc;
    py::object (*get)(const Inputs&);
    bool word;  // PLANE, REFERENCE_POINT
};

py::object real(double v) { return py::float_(v); }
py::object integer(std::int32_t v) { return py::int_(v); }

const std::vector<Key>& keys() {
    static const std::vector<Key> table = {
        {"gamma", "GAMMA", "Lorentz factor of the electrons.", [](const Inputs& in) { return real(in.undulator.gamma); }, false},
        {"k", "K", "Deflection parameter.", [](const Inputs& in) { return real(in.undulator.K); }, false},
        {"period_num", "PERIOD_NUM", "Number of undulator periods (integer).",
         [](const Inputs& in) { return integer(in.undulator.periodNum); }, false},
        {"period_len", "PERIOD_LEN", "Undulator period (mm).", [](const Inputs& in) { return real(in.undulator.periodLen); }, false},
        {"harmonic", "HARMONIC", "Harmonic number (integer, odd).", [](const Inputs& in) { return integer(in.undulator.harmonic); }, false},
        {"sigmax", "SIGMAX", "Horizontal rms beam size (um).", [](const Inputs& in) { return real(in.beam.sigmaX); }, false},
        {"sigmaxp", "SIGMAXP", "Horizontal rms divergence (urad).", [](const Inputs& in) { return real(in.beam.sigmaXp); }, false},
        {"sigmay", "SIGMAY", "Vertical rms beam size (um).", [](const Inputs& in) { return real(in.beam.sigmaY); }, false},
        {"sigmayp", "SIGMAYP", "Vertical rms divergence (urad).", [](const Inputs& in) { return real(in.beam.sigmaYp); }, false},
        {"energy_spread", "ENERGY_SPREAD", "Relative rms energy spread.", [](const Inputs& in) { return real(in.beam.energySpread); }, false},
        {"nmc", "NMC", "Number of macro-particles of a sampled beam (integer).",
         [](const Inputs& in) { return integer(in.beam.nmc); }, false},
        {"mesh_size", "MESH_SIZE", "Observation points per axis (integer).",
         [](const Inputs& in) { return integer(in.observer.meshSize); }, false},
        {"pixel_size", "PIXEL_SIZE", "Mesh step (um).", [](const Inputs& in) { return real(in.observer.pixelSize); }, false},
        {"z", "Z", "Distance of the observation plane (m).", [](const Inputs& in) { return real(in.observer.z); }, false},
        {"lambda_obs", "LAMBDA_OBS", "Observed wavelength (nm); negative: the resonant one.",
         [](const Inputs& in) { return real(in.observer.lambdaObs); }, false},
        {"plane", "PLANE", "'HOR' or 'VER' (a cut; the lines of a map) or '2D' (the map).",
         [](const Inputs& in) -> py::object { return py::str(planeName(in.observer.plane)); }, true},
        {"reference_point", "REFERENCE_POINT", "'MID_POINT' (pairs centred on (x0, y0)) or 'OBS_POINT' (point 1 on it).",
         [](const Inputs& in) -> py::object { return py::str(referencePointName(in.observer.referencePoint)); }, true},
        {"x0", "X0", "Horizontal position of the observer (um).", [](const Inputs& in) { return real(in.observer.x0); }, false},
        {"y0", "Y0", "Vertical position of the observer (um).", [](const Inputs& in) { return real(in.observer.y0); }, false},
    };
    return table;
}

std::string keyList() {
    std::string out;
    for (const Key& k : keys()) out += (out.empty() ? "" : " ") + std::string(k.attribute);
    return out;
}

const Key& keyOf(const std::string& attribute) {
    for (const Key& k : keys())
        if (attribute == k.attribute) return k;
    throw Error("Unknown configuration key " + attribute + " (keys: " + keyList() + ")");
}

// The text the files would hold for `value` (see the top of the file).
std::string textOf(const Key& key, py::handle value) {
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    if (key.word) return py::str(value).cast<std::string>();
    const bool isBool = PyBool_Check(value.ptr());
    if (!isBool && !PyFloat_Check(value.ptr()) && PyIndex_Check(value.ptr())) {
        py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!index) throw py::error_already_set();
        return py::str(index).cast<std::string>();
    }
    if (!isBool) {
        if (const std::optional<double> v = realOf(value)) return py::repr(py::float_(*v)).cast<std::string>();
    }
    throw Error(std::string("Invalid value for ") + key.file + " in Inputs");
}

void setKey(Inputs& inputs, const Key& key, py::handle value) {
    setConfigValue(inputs, key.file, textOf(key, value), "Inputs");
}

bool equal(const Inputs& a, const Inputs& b) {
    for (const Key& k : keys())
        if (!k.get(a).equal(k.get(b))) return false;
    return true;
}

py::dict toDict(const Inputs& in) {
    py::dict d;
    for (const Key& k : keys()) d[k.attribute] = k.get(in);
    return d;
}

std::string reprOf(const Inputs& in) {
    std::string out = "korvu.Inputs(";
    bool first = true;
    for (const Key& k : keys()) {
        out += (first ? "" : ", ") + std::string(k.attribute) + "=" + py::repr(k.get(in)).cast<std::string>();
        first = false;
    }
    return out + ")";
}

Inputs fromKeywords(const py::dict& values) {
    Inputs in;
    for (const auto& item : values) setKey(in, keyOf(py::str(item.first).cast<std::string>()), item.second);
    return in;
}

}  // namespace

const Inputs& inputsOf(py::handle object) {
    if (!py::isinstance<Inputs>(object)) throw Error("Invalid inputs: expected a korvu.Inputs");
    return object.cast<const Inputs&>();
}

py::dict derivedDict(const DerivedParameters& d) {
    py::dict out;
    out["undulator_length"] = d.undulatorLength;
    out["lambda1"] = d.lambda1;
    out["omega1"] = d.omega1;
    out["photon_energy1"] = d.photonEnergy1;
    out["lambda_res"] = d.lambdaRes;
    out["omega_res"] = d.omegaRes;
    out["photon_energy_res"] = d.photonEnergyRes;
    out["lambda_obs"] = d.lambdaObs;
    out["omega_obs"] = d.omegaObs;
    out["photon_energy_obs"] = d.photonEnergyObs;
    out["detuning"] = d.detuning;
    out["scaling_transverse"] = d.scalingTransverse;
    out["scaling_angular"] = d.scalingAngular;
    out["scaling_energy"] = d.scalingEnergy;
    out["hat_z"] = d.hatZ;
    out["hat_c"] = d.hatC;
    out["hat_nx"] = d.hatNx;
    out["hat_ny"] = d.hatNy;
    out["hat_dx"] = d.hatDx;
    out["hat_dy"] = d.hatDy;
    out["hat_energy_spread"] = d.hatEnergySpread;
    return out;
}

void bindInputs(py::module_& m) {
    py::class_<Inputs> inputs(m, "Inputs", R"doc(
The inputs of a run: undulator, electron beam and observer.

Inputs(**keywords) starts from the built-in defaults (those of the shipped
configuration files) and sets the given keys in order. Every key of the
configuration files is an attribute in lower case; a value is accepted exactly
when the files would accept its text (korvu.Error otherwise, with the core's
message, e.g. "Invalid value for NMC in Inputs").
)doc");
    inputs.def(py::init([](py::kwargs values) { return fromKeywords(values); }));
    for (const Key& key : keys()) {
        const Key* k = &key;
        inputs.def_property(
            key.attribute, [k](const Inputs& in) { return k->get(in); },
            [k](Inputs& in, py::handle value) { setKey(in, *k, value); }, key.doc);
    }
    inputs
        .def_property_readonly(
            "derived", [](const Inputs& in) { return derivedDict(deriveParameters(in)); },
            "The derived undulator quantities and the reduced parameters (a dict; korvu.Error for an even harmonic).")
        .def_static(
            "keys",
            [] {
                py::list out;
                for (const Key& k : keys()) out.append(k.attribute);
                return out;
            },
            "The attribute names of the configuration keys, in file order.")
        .def("to_dict", &toDict, "The values of all keys, in file order.")
        .def("copy", [](const Inputs& in) { return in; })
        .def("__copy__", [](const Inputs& in) { return in; })
        .def("__deepcopy__", [](const Inputs& in, py::handle) { return in; })
        .def("__eq__", [](const Inputs& a, py::handle b) -> py::object {
            if (!py::isinstance<Inputs>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(equal(a, b.cast<const Inputs&>()));
        })
        .def("__repr__", &reprOf)
        .def(py::pickle([](const Inputs& in) { return toDict(in); },
                        [](const py::dict& values) { return fromKeywords(values); }));
    inputs.attr("__hash__") = py::none();

    m.def(
        "_config_keys", [] { return configKeys(); },
        "The keys of the core's configuration files (upper case): every one is an attribute of Inputs.");
    m.def(
        "read_config",
        [](py::object directory) {
            std::string dir;
            if (!directory.is_none()) dir = py::module_::import("os").attr("fspath")(directory).cast<std::string>();
            if (dir == ".") dir.clear();
            Inputs in;
            readConfiguration(in, dir);
            return in;
        },
        py::arg("directory") = ".",
        R"doc(
The three configuration files (__configUndulator.txt, __configElectronBeam.txt,
__configObserver.txt) of `directory`, read as the programs read them, into a
korvu.Inputs. Errors as the programs': "Unable to open __configUndulator.txt",
"Invalid value for NMC in __configElectronBeam.txt", ...
)doc");
}

}  // namespace korvu::python
