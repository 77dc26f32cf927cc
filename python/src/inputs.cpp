// korvu.Inputs (the configuration, one attribute per input of the registry,
// model/InputRegistry.h, with its name and doc string there), read_config,
// and the derived and reduced parameters as a dict.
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
#include "model/InputRegistry.h"

namespace korvu::python {

namespace {

// The value of an input as a Python object: float, int or the word as a str.
py::object valueOf(const InputKey& key, const Inputs& in) {
    switch (key.type) {
        case InputType::Real: return py::float_(realValue(key, in));
        case InputType::Integer: return py::int_(integerValue(key, in));
        case InputType::Word: return py::str(key.word(in));
    }
    return py::none();
}

std::string keyList() {
    std::string out;
    for (const InputKey& k : inputKeys()) out += (out.empty() ? "" : " ") + std::string(k.attribute);
    return out;
}

const InputKey& keyOf(const std::string& attribute) {
    for (const InputKey& k : inputKeys())
        if (attribute == k.attribute) return k;
    throw Error("Unknown configuration key " + attribute + " (keys: " + keyList() + ")");
}

// The text the files would hold for `value` (see the top of the file).
std::string textOf(const InputKey& key, py::handle value) {
    const Error invalid(std::string("Invalid value for ") + key.key + " in Inputs");
    std::string text;
    if (py::isinstance<py::str>(value)) {
        text = value.cast<std::string>();
    } else if (key.type == InputType::Word) {
        // Any object with a text of its own; one whose str() raises is invalid.
        PyObject* str = PyObject_Str(value.ptr());
        if (str == nullptr) {
            PyErr_Clear();
            throw invalid;
        }
        text = py::reinterpret_steal<py::str>(str).cast<std::string>();
    } else {
        // A number: an integer (not a bool, NumPy's included) as its digits, a
        // real number as Python's repr. A conversion that raises is invalid.
        const bool isBool = PyBool_Check(value.ptr()) ||
                            py::isinstance(value, py::module_::import("numpy").attr("bool_"));
        if (isBool) throw invalid;
        if (!PyFloat_Check(value.ptr()) && PyIndex_Check(value.ptr())) {
            PyObject* index = PyNumber_Index(value.ptr());
            if (index == nullptr) {
                PyErr_Clear();
                throw invalid;
            }
            return py::str(py::reinterpret_steal<py::object>(index)).cast<std::string>();
        }
        const std::optional<double> v = realOf(value);
        if (!v) throw invalid;
        return py::repr(py::float_(*v)).cast<std::string>();
    }
    // A text holding a NUL byte is not a value of the files (which end a word there).
    if (text.find('\0') != std::string::npos) {
        if (key.type == InputType::Word) {
            Inputs scratch;
            key.setWord(scratch, "");  // the word's own message
        }
        throw invalid;
    }
    return text;
}

void setKey(Inputs& inputs, const InputKey& key, py::handle value) {
    setConfigValue(inputs, key.key, textOf(key, value), "Inputs");
}

bool equal(const Inputs& a, const Inputs& b) {
    for (const InputKey& k : inputKeys())
        if (!valueOf(k, a).equal(valueOf(k, b))) return false;
    return true;
}

py::dict toDict(const Inputs& in) {
    py::dict d;
    for (const InputKey& k : inputKeys()) d[k.attribute] = valueOf(k, in);
    return d;
}

std::string reprOf(const Inputs& in) {
    std::string out = "korvu.Inputs(";
    bool first = true;
    for (const InputKey& k : inputKeys()) {
        out += (first ? "" : ", ") + std::string(k.attribute) + "=" + py::repr(valueOf(k, in)).cast<std::string>();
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
    for (const InputKey& key : inputKeys()) {
        const InputKey* k = &key;
        inputs.def_property(
            key.attribute, [k](const Inputs& in) { return valueOf(*k, in); },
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
                for (const InputKey& k : inputKeys()) out.append(k.attribute);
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
        // Pickled as a call of korvu._inputs_from_dict (a Python function,
        // which pickle names) with its values: every protocol, 0 and 1
        // included (they cannot make an instance without calling something).
        .def("__reduce__", [](const Inputs& in) {
            return py::make_tuple(py::module_::import("korvu").attr("_inputs_from_dict"), py::make_tuple(toDict(in)));
        });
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
