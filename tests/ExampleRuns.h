// Shared pieces of the end-to-end tests of the five example programs: which
// steps each program runs, the console a run prints, small input files.
#ifndef KORVU_TESTS_EXAMPLE_RUNS_H
#define KORVU_TESTS_EXAMPLE_RUNS_H

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace korvu::test::examples {

// What distinguishes the five programs.
struct Program {
    const char* name;
    bool fileBeam;  // takes the phase-space file as its one argument
    bool twoD;      // 2D map instead of the 1D cut
    bool length;    // prints the coherence length instead of writing files
};

inline const Program kExample01{"KORVU_Example01", false, false, false};
inline const Program kExample02{"KORVU_Example02", true, false, false};
inline const Program kExample03{"KORVU_Example03", false, true, false};
inline const Program kExample04{"KORVU_Example04", true, true, false};
inline const Program kExample05{"KORVU_Example05", false, false, true};

inline void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

inline std::string resultFile(const Program& p) {
    return p.twoD ? "outputCoherence2D.txt" : "outputCoherence1D.txt";
}

// Start texts of the reporting steps of a complete run, in order. The line of
// the coherence length (Example05) is not a step; see completeConsole.
inline std::vector<std::string> stepTexts(const Program& p, const std::string& beamFile) {
    const std::string dim = p.twoD ? "2D" : "1D";
    std::vector<std::string> s = {
        " Initializing KORVU ... ",
        " Configuring KORVU ... ",
        " Allocating phase space memory ... ",
        " Allocating coherence " + dim + " memory ... ",
        p.fileBeam ? " Filling phase space (from file " + beamFile + ") ... " : " Filling phase space ... ",
        " Moving phase space from CPU to GPU ... ",
        " Computing " + dim + " coherence on GPU ... ",
    };
    if (p.length) {
        s.push_back(" Computing transverse coherence length ... ");
    } else {
        s.push_back(" Saving " + dim + " coherence ... ");
        s.push_back(" Saving parameters ... ");
    }
    s.push_back(" Freeing allocated phase space memory ... ");
    s.push_back(" Freeing allocated coherence " + dim + " memory ... ");
    return s;
}

// The console of the first `count` steps, each finished with "done".
inline std::string doneSteps(const Program& p, const std::string& beamFile, std::size_t count) {
    const std::vector<std::string> steps = stepTexts(p, beamFile);
    std::string out;
    for (std::size_t i = 0; i < count && i < steps.size(); ++i) out += steps[i] + "done\n";
    return out;
}

// Index of the step whose start text begins with `prefix`.
inline std::size_t stepIndex(const Program& p, const std::string& prefix) {
    const std::vector<std::string> steps = stepTexts(p, "");
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i].rfind(prefix, 0) == 0) return i;
    return steps.size();
}

inline std::string lengthLine(const std::string& value) {
    return "\n    Transverse coherence length: " + value + " um \n\n";
}

// The whole console of a complete run; `lengthValue` is the printed coherence
// length of Example05.
inline std::string completeConsole(const Program& p, const std::string& beamFile = "",
                                   const std::string& lengthValue = "") {
    const std::vector<std::string> steps = stepTexts(p, beamFile);
    std::string out;
    for (const std::string& s : steps) {
        out += s + "done\n";
        if (s == " Computing transverse coherence length ... ") out += lengthLine(lengthValue);
    }
    return out + "\n KORVU successfully completed!\n";
}

// Configuration texts with small runs.
struct Inputs {
    int meshSize = 16;
    double pixelSize = 1.0;
    int nmc = 2000;
    std::string plane = "VER";
    bool zeroWidths = false;  // every macro-particle on the axis: the degree of coherence is 1
};

inline std::string fmt(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

inline void writeInputs(const Inputs& in) {
    writeFile("__configUndulator.txt", defaultUndulatorConfig());
    const bool z = in.zeroWidths;
    writeFile("__configElectronBeam.txt", std::string("SIGMAX ") + (z ? "0" : "130.0") + "\nSIGMAXP " +
                                              (z ? "0" : "48.0") + "\nSIGMAY " + (z ? "0" : "6.0") +
                                              "\nSIGMAYP " + (z ? "0" : "5.0") + "\nENERGY_SPREAD " +
                                              (z ? "0" : "0.00105") + "\nNMC " + std::to_string(in.nmc) + "\n");
    writeFile("__configObserver.txt", "MESH_SIZE " + std::to_string(in.meshSize) + "\nPIXEL_SIZE " +
                                          fmt(in.pixelSize) + "\nZ 33.0\nLAMBDA_OBS -1\nPLANE " + in.plane +
                                          "\nREFERENCE_POINT MID_POINT\nX0 0\nY0 0\n");
}

// The first `records` records of the shipped phase-space file.
inline std::string shippedRecords(int records) {
    std::ifstream in(std::string(KORVU_SOURCE_DIR) + "/inputs/phaseSpace.txt");
    std::string line, out;
    for (int i = 0; i < records && std::getline(in, line); ++i) out += line + "\n";
    return out;
}

// A beam of one macro-particle: every pair is fully coherent.
inline const char* kOneParticle = "1.5e-05 -2.0e-06 3.0e-06 1.0e-07 0.0011\n";

// Expected result files when every value is 1.
inline std::string unitCoherence1D(int meshSize, double pixelSize) {
    std::string out;
    for (int i = 0; i < meshSize; ++i) out += fmt((i - meshSize / 2) * pixelSize) + "\t1\n";
    return out;
}

inline std::string unitCoherence2D(int meshSize, double pixelSize) {
    std::string out;
    for (int i = 0; i < meshSize; ++i)
        for (int j = 0; j < meshSize; ++j)
            out += fmt((i - meshSize / 2) * pixelSize) + "\t" + fmt((j - meshSize / 2) * pixelSize) + "\t1\n";
    return out;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

// Names in a directory with their sizes, to see that nothing was touched.
inline std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st;
            stat((dir + "/" + n).c_str(), &st);
            out.insert(n + ":" + std::to_string(st.st_size));
        }
        closedir(d);
    }
    return out;
}

// Runs a program in the working directory `dir`; file-beam programs get `beamFile`.
// With `addressSpaceBytes`, under that address-space limit.
inline ProcessResult run(const Program& p, const std::string& dir, const std::string& beamFile = "",
                         unsigned long long addressSpaceBytes = 0) {
    std::vector<std::string> args;
    if (p.fileBeam) args.push_back(beamFile);
    return runProgram(examplePath(p.name), args, dir, p.name, addressSpaceBytes);
}

}  // namespace korvu::test::examples

#endif
