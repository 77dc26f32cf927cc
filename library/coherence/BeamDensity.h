// The Monte Carlo cross-spectral density of a beam on a mode mesh,
//   W(p, q) = sum_i E_i(p) conj(E_i(q))   over the macro-particles i,
// as a DensityOperator whose parts are the beam's kBeamSlices slices
// (coherence/Coherence.h): W_s is the sum over the particles of slice s. A
// process may hold only the particles of a contiguous range of slices (as
// coherenceCutSlices); it computes those parts only.
//
// Inside a slice the sums are fixed: its particles in tiles of fields
// (never the whole field stack), its W and its products summed tile after
// tile, each tile's update by fixed blocks of W's rows (or of the particles
// and the points); no bit depends on the number of threads, on how many
// processes share the beam, or on which one computes the slice.
//
// The fields are those of the field block's model, by the field-block kernel
// (device/KORVU_Kernel.h), with the model's tables made for the held
// particles and the mesh (the planar table's nodes do not depend on how far
// it reaches, so neither do the fields).
//
// Projected over an axis (a 2D mesh only): the density of the line of the
// other axis, the fields' products summed over the projected axis's points
// times its pixel,
//   W_x(x1, x2) = sum_y E(x1, y) conj(E(x2, y)) dy   (Projection::OverY),
//   W_y(y1, y2) = sum_x E(x, y1) conj(E(x, y2)) dx   (Projection::OverX),
// on the points of that axis (sizeX or sizeY, centre at half), from the fields of
// the whole 2D mesh: what a detector integrating over the other axis sees,
// as opposed to the line through the centre (PLANE HOR or VER).
#ifndef KORVU_COHERENCE_BEAM_DENSITY_H
#define KORVU_COHERENCE_BEAM_DENSITY_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "beam/PhaseSpace.h"
#include "coherence/Coherence.h"
#include "coherence/DensityOperator.h"
#include "coherence/EigenSolvers.h"
#include "coherence/Modes.h"
#include "common/ProgressCallback.h"
#include "field/FieldBlock.h"

namespace korvu {

class TileFields;

class BeamDensity final : public DensityOperator {
public:
    enum class Projection {
        None,   // W on every point of the mesh
        OverY,  // W_x on the x points of a 2D mesh
        OverX,  // W_y on the y points of a 2D mesh
    };

    // Slices [firstSlice, lastSlice) of a beam of totalCount particles;
    // `local` (host memory) holds their particles, from sliceBegin(totalCount,
    // firstSlice) on. `pixel` (um) weighs a projection (unused without one).
    // Errors: Error("Invalid variable NMC") for an empty beam or a `local`
    // that does not hold exactly those slices, Error("Invalid variable
    // PLANE") for a projection of a mesh that is not 2D, the model's table
    // errors.
    BeamDensity(const BeamView& local, std::int64_t totalCount, int firstSlice, int lastSlice,
                const FieldBlock& field, const ModeMesh& mesh, Projection projection = Projection::None,
                double pixel = 1.0);
    // The whole beam on this process (every slice).
    BeamDensity(const BeamView& beam, const FieldBlock& field, const ModeMesh& mesh);
    ~BeamDensity() override;
    BeamDensity(const BeamDensity&) = delete;
    BeamDensity& operator=(const BeamDensity&) = delete;

    int points() const override { return points_; }
    int parts() const override { return kBeamSlices; }
    // The slices held here; the part functions are called for those only
    // (Error otherwise). applyPart is not called from two threads at once
    // nor with diagonalPart (they keep a tile of fields between calls).
    int firstSlice() const { return firstSlice_; }
    int lastSlice() const { return lastSlice_; }
    // The mesh point of offset 0 (the observer) in this operator's points.
    int centre() const { return centre_; }

    void applyPart(int part, const Complex* X, int columns, Complex* Y, ProgressReporter& progress) const override;
    void formPart(int part, Complex* W, ProgressReporter& progress) const override;
    void diagonalPart(int part, double* diagonal, Complex* centreColumn) const override;
    long long applySteps(int part) const override;
    long long formSteps(int part) const override;

    // Rows [firstRow, lastRow) of W_k on and above the diagonal: W_k(p, q)
    // for q >= p at out[(p - firstRow) * (points - firstRow) + q - firstRow],
    // zero left of the diagonal; the rows start at a multiple of formTile()
    // and end at one or at the last point (a projection: every row at once;
    // Error("Invalid rows of the cross-spectral density") otherwise). Each
    // element has the same bits whatever the rows asked for and the number
    // of threads: fixed tiles of formTile() points, the slice's particles
    // in fixed groups from its start, per tile and group three real
    // products (Gauss's form of the complex one: a quarter fewer
    // operations than formPart's, equal to it to rounding).
    void formUpperRows(int part, int firstRow, int lastRow, Complex* out, ProgressReporter& progress) const;
    long long formRowsSteps(int part) const;
    // The side of the fixed tiles of the formation.
    static int formTile();

private:
    // The particles of slice `part` in the held beam: [first, first + count).
    void sliceRange(int part, int& first, int& count) const;
    // Row of the fields tile of operator point p in group g (see Projection).
    std::size_t row(int group, int p) const {
        return static_cast<std::size_t>(group) * groupStride_ + static_cast<std::size_t>(p) * pointStride_;
    }

    std::int64_t total_;
    int firstSlice_, lastSlice_;
    int meshPoints_;  // points of the mesh whose fields are formed
    int points_;      // points of the operator
    int centre_;
    int groups_;      // 1, or the points of the projected axis
    int groupStride_, pointStride_;
    double weight_;   // 1, or the projected axis's pixel
    std::unique_ptr<TileFields> fields_;
    // A tile of fields (diagonalPart, applyPart) and F^H X (applyPart) of
    // `columns` columns, kept between calls.
    Complex* tileScratch(int columns) const;
    mutable std::vector<Complex> tile_, products_;
};

// W whole at scale: formed once from the beam, for a solver whose products
// then cost a pass over W instead of one over the beam's fields. Bands of
// rows (whole tiles, at most `tilesPerBand` tiles of the upper triangle
// each), each band the parts' upper rows added by `sum` (the fixed tree over
// the slices, on every process); the fields of a band's points are formed
// again for each band. Row-major points x points, both triangles, a real
// diagonal; the same bits on any number of threads and of processes. Errors:
// Error("Unable to allocate coherent modes memory (the formed density of <n>
// points needs <x> GB; this machine holds <y> GB)"), Error("Interrupted").
constexpr int kFormedDensityBandTiles = 48;
std::vector<std::complex<double>> formedDensity(const BeamDensity& density, const PartSum& sum,
                                                const ProgressCallback& progress,
                                                int tilesPerBand = kFormedDensityBandTiles);
// Its memory in bytes (W, a band with the tree's arrays, a group of fields).
double formedDensityMemory(int points, int parts, int tilesPerBand = kFormedDensityBandTiles);
// The bands of rows [first, last) of a mesh of `points` points.
std::vector<std::pair<int, int>> formedDensityBands(int points, int tilesPerBand);

// Whether the iterative solver `solver` stands for, for `count` modes (0: by
// occupation, at most kMaxAutoModes) on a mesh of `points` points, should
// work on W formed once rather than on passes over the beam: a pass costs
// 2 x points x subspace complex multiply-adds per particle, the formation
// points^2 / 2 once, so forming pays after points / (4 subspace) products,
// and the solvers make about kProductsExpected; and when W, the formation
// and the solver fit in the memory there is. Never for the dense solver
// (which forms W itself).
constexpr int kProductsExpected = 10;
bool formBeforeSolving(ModesSolver solver, int points, int count);

}  // namespace korvu

#endif
