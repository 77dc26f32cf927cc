// KORVU — transverse coherence of partially coherent undulator radiation.
//
// class Simulation: the one object of a run. It holds the physical constants,
// the undulator, electron-beam and observer inputs, the derived undulator
// quantities, the reduced (dimensionless) parameters, the host and device
// phase space, the coherence results and the state of the random generator.
//
// Every operation reports progress on standard output (" Activity ... " then
// "done") and ends the process with exit code 1 on a fatal error
// (korvu::fatalError, Fatal.h).
#ifndef KORVU_CLASS_H
#define KORVU_CLASS_H

#include <cstdint>
#include <string>

class Simulation {
public:
    Simulation();
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // ---- setters: store one field, no recomputation ----
    void setGamma(double value);
    void setK(double value);
    void setPeriodLen(double value);
    void setPeriodNum(int value);
    void setHarmonic(int value);
    void setLambdaObs(double value);
    void setMeshSize(int value);
    void setPixelSize(double value);
    void setZ(double value);
    void setPlane(const char* text);           // "HOR", "VER" or "2D"
    void setReferencePoint(const char* text);  // "MID_POINT" or "OBS_POINT"
    void setX0(double value);
    void setY0(double value);
    void setSigmaX(double value);
    void setSigmaXp(double value);
    void setSigmaY(double value);
    void setSigmaYp(double value);
    void setEnergySpread(double value);
    void setNmc(int value);

    // ---- getters ----
    double getSigmaX() const;
    double getSigmaY() const;
    double getPixelSize() const;
    double getZ() const;
    double getUndulatorLength() const;
    double getCoherenceLength() const;
    double getHatZ() const;
    double getHatNx() const;
    double getHatDx() const;

    // ---- derived and reduced parameters ----
    void computeDerivedParameters();
    void computeUndulatorParameters();
    void computeObserverParameters();
    void computeReducedParameters();
    void computeUndulatorLength();
    void computeLambda1();
    void computeOmega1();
    void computePhotonEnergy1();
    void computeLambdaRes();
    void computeOmegaRes();
    void computePhotonEnergyRes();
    void computeOmegaObs();
    void computePhotonEnergyObs();
    void computeDetuning();

    // ---- configuration files ----
    void configure();
    void readUndulatorConfig();
    void readElectronBeamConfig();
    void readObserverConfig();

    // ---- phase space ----
    void allocatePhaseSpace();
    void freePhaseSpace();
    void movePhaseSpaceToGPU();
    double uniformRandom(std::uint32_t* state);
    double gaussianRandom(std::uint32_t* state1, std::uint32_t* state2, double mean, double sigma);
    void fillPhaseSpace();
    void setNmcFromFile(const char* fileName);
    void fillPhaseSpaceFromFile(const char* fileName);

    // ---- coherence ----
    void allocateCoherence1D();
    void freeCoherence1D();
    void coherence1D();
    void allocateCoherence2D();
    void freeCoherence2D();
    void coherence2D();
    void transverseCoherenceLength();

    // ---- result files ----
    void saveParameters();
    void saveParameters(std::string fileName);
    void saveCoherence1D();
    void saveCoherence1D(std::string fileName);
    void saveCoherence2D();

    // ---- fields, in declared order (units as stored) ----
    double pi;                 // 3.141592653589793
    double speedOfLight;       // m/s
    double hbar;               // MeV s
    double gamma;              // electron Lorentz factor
    double K;                  // undulator deflection parameter
    std::int32_t periodNum;    // number of undulator periods
    double periodLen;          // mm
    std::int32_t harmonic;     // odd harmonic number
    double lambdaObs;          // nm; negative selects the resonant wavelength
    std::int32_t meshSize;     // observation points per axis
    double pixelSize;          // um
    double z;                  // m
    char plane[4];             // "HOR", "VER" or "2D"
    char referencePoint[12];   // "MID_POINT" or "OBS_POINT"
    double x0;                 // um
    double y0;                 // um
    double sigmaX;             // um
    double sigmaXp;            // urad
    double sigmaY;             // um
    double sigmaYp;            // urad
    double energySpread;       // relative
    std::int32_t nmc;          // macro-particles
    double undulatorLength;    // m
    double lambda1;            // nm
    double omega1;             // rad/s
    double photonEnergy1;      // keV
    double lambdaRes;          // nm
    double omegaRes;           // rad/s
    double photonEnergyRes;    // keV
    double omegaObs;           // rad/s
    double photonEnergyObs;    // keV
    double detuning;           // relative
    double scalingTransverse;  // um
    double scalingAngular;     // urad
    double scalingEnergy;      // -
    double hatZ;
    double hatC;
    double hatNx;
    double hatNy;
    double hatDx;
    double hatDy;
    double hatEnergySpread;
    double* hostPhaseSpace[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    double* devicePhaseSpace[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    double* coherence1DValues = nullptr;
    double* coherence1DPositions = nullptr;  // um
    double* coherence2DValues = nullptr;     // meshSize*meshSize, row-major
    double** coherence2DX = nullptr;         // um, [i][j] = (i - h) * pixelSize
    double** coherence2DY = nullptr;         // um, [i][j] = (j - h) * pixelSize
    double coherenceLength = 0.0;            // um
    std::uint32_t seed1;
    std::uint32_t seed2;
};

#endif
