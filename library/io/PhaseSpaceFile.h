// Phase-space file input: records of five numbers (x [m], x' [rad], y [m],
// y' [rad], relative energy deviation) separated by any white space; line
// structure carries no meaning. Numbers are accepted exactly as the
// classic-locale formatted extraction of a double accepts them.
//
// The file is read into memory once and its numbers counted once (in
// parallel, io/NumberScanner.h); the values are then stored from that text.
#ifndef KORVU_IO_PHASE_SPACE_FILE_H
#define KORVU_IO_PHASE_SPACE_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "beam/PhaseSpace.h"
#include "model/Parameters.h"

namespace korvu {

class PhaseSpaceFile {
public:
    // Reads the whole file. Throws Error("Unable to open <name>") when it
    // cannot be opened (a directory counts as such; any other file that is
    // not regular: "Unable to open <name> (not a regular file)"), Error("Unable
    // to allocate phase space file memory") when its text cannot be held,
    // Error("Unable to read
    // <name>") when reading fails.
    explicit PhaseSpaceFile(const std::string& fileName);
    ~PhaseSpaceFile();
    PhaseSpaceFile(const PhaseSpaceFile&) = delete;
    PhaseSpaceFile& operator=(const PhaseSpaceFile&) = delete;

    // The number of complete records. Throws Error("Invalid phase space file
    // <name>") for a token that is not a number or an incomplete last record,
    // Error("Invalid variable NMC") for more than 2^30 records.
    std::int64_t records() const;

    // Stores the first `count` records into the columns, as read (m, rad).
    // Throws Error("Unable to read <name>") when fewer numbers can be read.
    void read(double* const columns[kComponents], int count) const { readRange(columns, 0, count); }
    // Records first .. last-1 (record first into element 0 of the columns);
    // Error("Unable to read <name>") when fewer numbers can be read.
    void readRange(double* const columns[kComponents], std::int64_t first, std::int64_t last) const;

private:
    struct Text;
    std::string fileName_;
    std::unique_ptr<Text> text_;
};

// Metres and radians to micrometres and microradians, then to reduced units.
void toReducedUnits(double* const columns[kComponents], int count, const DerivedParameters& derived);

// The whole file as a reduced phase space (records, read, reduced units).
PhaseSpace loadPhaseSpace(const std::string& fileName, const DerivedParameters& derived);

}  // namespace korvu

#endif
