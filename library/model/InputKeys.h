// Every input of a run, each once: the one list from which korvu::Inputs, the
// configuration reader, --set, the parameter log, korvu.Inputs in Python and
// the defaults of class Simulation are formed (model/InputRegistry.h).
//
// One list per configuration file, in the file's order, which is also the
// order of the structure, of the log and of Python. Each entry is
//
//   X(GROUP, KEY, TYPE, MEMBER, DEFAULT, UNIT, LOG_LABEL, LOGGED, ATTRIBUTE, DOC)
//
//   GROUP      the member of korvu::Inputs holding it; it names the file:
//              undulator __configUndulator.txt, beam __configElectronBeam.txt,
//              observer __configObserver.txt
//   KEY        its key in the files, in --set and in messages
//   TYPE       double (a real), std::int32_t (a 32-bit integer) or the enum
//              of a word (Plane, ReferencePoint; model/Inputs.h)
//   MEMBER     its member in the group's structure
//   DEFAULT    the built-in default (the shipped files hold the same values)
//   UNIT       its unit as the files hold it, "" for none
//   LOG_LABEL  the text before its value in the parameter log, exactly
//   LOGGED     nullptr (the log shows the input) or the member of
//              DerivedParameters the log shows in its place
//   ATTRIBUTE  its attribute of korvu.Inputs in Python
//   DOC        that attribute's doc string
//
// A new input: one entry here, then its use. Inputs whose text is a word
// also need the word's two functions in model/InputRegistry.cpp.
//
// The trailing lists hold inputs that follow the fixed pairs of their file
// and that only the korvu program and Python read (readConfiguration): the
// example programs read the fixed pairs alone, and their parameter log shows
// those alone, so a file with the trailing pairs leaves them unchanged.
#ifndef KORVU_MODEL_INPUT_KEYS_H
#define KORVU_MODEL_INPUT_KEYS_H

// clang-format off
#define KORVU_UNDULATOR_INPUTS(X) \
    X(undulator, GAMMA, double, gamma, 5831.714527050142, "", " GAMMA: ", nullptr, \
      "gamma", "Lorentz factor of the electrons.") \
    X(undulator, K, double, K, 1.5589204391640006, "", " K: ", nullptr, \
      "k", "Deflection parameter.") \
    X(undulator, PERIOD_NUM, std::int32_t, periodNum, 92, "", " PERIOD_NUM: ", nullptr, \
      "period_num", "Number of undulator periods (integer).") \
    X(undulator, PERIOD_LEN, double, periodLen, 21.6, "mm", " PERIOD_LEN_[mm]: ", nullptr, \
      "period_len", "Undulator period (mm).") \
    X(undulator, HARMONIC, std::int32_t, harmonic, 7, "", " HARMONIC:", nullptr, \
      "harmonic", "Harmonic number (integer, odd).")

// SIGMAYP is an angle in urad logged under the label " SIGMAYP_[um]: ".
#define KORVU_ELECTRON_BEAM_INPUTS(X) \
    X(beam, SIGMAX, double, sigmaX, 130.0, "um", " SIGMAX_[um]: ", nullptr, \
      "sigmax", "Horizontal rms beam size (um).") \
    X(beam, SIGMAXP, double, sigmaXp, 48.0, "urad", " SIGMAXP_[urad]: ", nullptr, \
      "sigmaxp", "Horizontal rms divergence (urad).") \
    X(beam, SIGMAY, double, sigmaY, 6.0, "um", " SIGMAY_[um]: ", nullptr, \
      "sigmay", "Vertical rms beam size (um).") \
    X(beam, SIGMAYP, double, sigmaYp, 5.0, "urad", " SIGMAYP_[um]: ", nullptr, \
      "sigmayp", "Vertical rms divergence (urad).") \
    X(beam, ENERGY_SPREAD, double, energySpread, 0.00105, "", " ENERGY_SPREAD: ", nullptr, \
      "energy_spread", "Relative rms energy spread.") \
    X(beam, NMC, std::int32_t, nmc, 1000000, "", " NMC: ", nullptr, \
      "nmc", "Number of macro-particles of a sampled beam (integer).")

// The observer file: four numbers, the two words, two numbers. The log shows
// the observed wavelength as derived (the resonant one for a negative input).
#define KORVU_OBSERVER_INPUTS(X) \
    X(observer, MESH_SIZE, std::int32_t, meshSize, 256, "", " MESH_SIZE: ", nullptr, \
      "mesh_size", "Observation points per axis (integer).") \
    X(observer, PIXEL_SIZE, double, pixelSize, 1.0, "um", " PIXEL_SIZE_[um]: ", nullptr, \
      "pixel_size", "Mesh step (um).") \
    X(observer, Z, double, z, 33.0, "m", " Z_[m]: ", nullptr, \
      "z", "Distance of the observation plane (m).") \
    X(observer, LAMBDA_OBS, double, lambdaObs, -1.0, "nm", " LAMBDA_OBS_[nm]: ", &DerivedParameters::lambdaObs, \
      "lambda_obs", "Observed wavelength (nm); negative: the resonant one.") \
    X(observer, PLANE, Plane, plane, Plane::Vertical, "", " PLANE: ", nullptr, \
      "plane", "'HOR' or 'VER' (a cut; the lines of a map) or '2D' (the map).") \
    X(observer, REFERENCE_POINT, ReferencePoint, referencePoint, ReferencePoint::MidPoint, "", " REFERENCE_POINT: ", nullptr, \
      "reference_point", "'MID_POINT' (pairs centred on (x0, y0)) or 'OBS_POINT' (point 1 on it).") \
    X(observer, X0, double, x0, 0.0, "um", " X0: ", nullptr, \
      "x0", "Horizontal position of the observer (um).") \
    X(observer, Y0, double, y0, 0.0, "um", " Y0: ", nullptr, \
      "y0", "Vertical position of the observer (um).")

// The beam current, which makes the intensities absolute (run/AbsoluteFlux.h).
#define KORVU_ELECTRON_BEAM_TRAILING_INPUTS(X) \
    X(beam, CURRENT, double, current, 0.2, "A", " CURRENT_[A]: ", nullptr, \
      "current", "Beam current (A), > 0.")

// The observed photon energy, an alternative to LAMBDA_OBS: when positive it
// sets the observed wavelength; 0 or negative keeps LAMBDA_OBS (and so the
// resonance by default). Setting LAMBDA_OBS resets it, so of the two the one
// given last decides (in file order, then in the order of --set).
//
// The mesh per axis (model/MeshAxes.h): MESH_X points of PIXEL_X along x,
// MESH_Y of PIXEL_Y along y, for the mode meshes and the maps; 0 (the
// default) stands for MESH_SIZE and PIXEL_SIZE, so that a configuration
// without them runs as before. A run's inputs as used (and its log) hold the
// values taken.
#define KORVU_OBSERVER_TRAILING_INPUTS(X) \
    X(observer, PHOTON_ENERGY, double, photonEnergy, -1.0, "eV", " PHOTON_ENERGY_[eV]: ", nullptr, \
      "photon_energy", "Observed photon energy (eV); 0 or negative: LAMBDA_OBS decides. Of the two, the one set last wins.") \
    X(observer, MESH_X, std::int32_t, meshX, 0, "", " MESH_X: ", nullptr, \
      "mesh_x", "Points along x of a mode mesh and of a map (integer); 0: MESH_SIZE.") \
    X(observer, MESH_Y, std::int32_t, meshY, 0, "", " MESH_Y: ", nullptr, \
      "mesh_y", "Points along y of a mode mesh and of a map (integer); 0: MESH_SIZE.") \
    X(observer, PIXEL_X, double, pixelX, 0.0, "um", " PIXEL_X_[um]: ", nullptr, \
      "pixel_x", "Mesh step along x of a mode mesh and of a map (um); 0: PIXEL_SIZE.") \
    X(observer, PIXEL_Y, double, pixelY, 0.0, "um", " PIXEL_Y_[um]: ", nullptr, \
      "pixel_y", "Mesh step along y of a mode mesh and of a map (um); 0: PIXEL_SIZE.")
// clang-format on

#endif
