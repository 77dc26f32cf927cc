// The coherence result files: one tab-separated line per observation pair,
// coordinates in micrometres, then the modulus of the spectral degree of
// coherence, in the stream's default number format.
#include <fstream>
#include <iostream>
#include <locale>

#include "Fatal.h"
#include "KORVU_Class.h"

namespace {

std::ofstream openResultFile(const std::string& fileName) {
    // Plain C-locale numbers whatever the program's global locale is.
    std::ofstream file;
    file.imbue(std::locale::classic());
    file.open(fileName);
    if (!file.is_open()) korvu::fatalError(" Unable to open " + fileName + "\n");
    return file;
}

// Every line was flushed on its own; a failure anywhere shows in the stream
// state once the file is closed.
void closeResultFile(std::ofstream& file, const std::string& fileName) {
    file.close();
    if (file.fail()) korvu::fatalError(" Unable to write " + fileName + "\n");
}

}  // namespace

void Simulation::saveCoherence1D() { saveCoherence1D("outputCoherence1D.txt"); }

void Simulation::saveCoherence1D(std::string fileName) {
    std::cout << " Saving 1D coherence ... " << std::flush;
    std::ofstream file = openResultFile(fileName);
    for (int i = 0; i < meshSize; ++i) file << coherence1DPositions[i] << "\t" << coherence1DValues[i] << std::endl;
    closeResultFile(file, fileName);
    std::cout << "done" << std::endl;
}

void Simulation::saveCoherence2D() {
    const std::string fileName = "outputCoherence2D.txt";
    std::cout << " Saving 2D coherence ... " << std::flush;
    std::ofstream file = openResultFile(fileName);
    const int n = meshSize;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            file << coherence2DX[i][j] << "\t" << coherence2DY[i][j] << "\t" << coherence2DValues[i * n + j]
                 << std::endl;
    closeResultFile(file, fileName);
    std::cout << "done" << std::endl;
}
