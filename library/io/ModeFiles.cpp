/*
 * Writes the coherent modes as two tab-separated text tables, one row per mode and one row per
 * mesh point. Each writer opens its own file, streams the rows and closes it as the last step.
 */
#include "io/ModeFiles.h"

#include "io/TextFile.h"

namespace korvu {

const char* const kModesFile = "outputModes.txt";
const char* const kModeProfilesFile = "outputModeProfiles.txt";

void writeModes(const std::string& fileName, const CoherentModes& modes) {
    TextFile file = openTextFile(fileName);
    double cumulative = 0.0;
    for (int k = 0; k < modes.count; ++k) {
        cumulative += modes.occupations[k];
        file << k << "\t" << modes.occupations[k] << "\t" << cumulative << std::endl;
    }
    closeTextFile(file);
}

void writeModeProfiles(const std::string& fileName, const ModeMesh& mesh, const CoherentModes& modes) {
    TextFile file = openTextFile(fileName);
    for (int p = 0; p < mesh.points(); ++p) {
        if (mesh.plane == Plane::Horizontal)
            file << mesh.x[p];
        else if (mesh.plane == Plane::Vertical)
            file << mesh.y[p];
        else
            file << mesh.x[p] << "\t" << mesh.y[p];
        for (int k = 0; k < modes.count; ++k) {
            // Profiles lie mode after mode, so with 100 points mode 2 at point 5 is element 205.
            // The mesh must have modes.points points.
            const std::complex<double> v = modes.profiles[static_cast<std::size_t>(k) * modes.points + p];
            file << "\t" << v.real() << "\t" << v.imag();
        }
        file << std::endl;
    }
    closeTextFile(file);
}

}  // namespace korvu
