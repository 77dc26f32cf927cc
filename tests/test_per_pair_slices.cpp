// The per-pair steps over the beam slices in one launch per group of pairs:
// the kernel gives every slice the bits of the one-range kernels run on that
// slice alone; a computation over all slices gives every slice the bits of
// the same slice computed on its own (as a process holding only that slice
// does), in both field models and across batches of pairs; the number of launches of a cut and of a map
// does not depend on how many slices the beam fills; and a planar table the
// whole beam cannot have still fails with the error of the first slice that
// cannot have its own. Each vector form the CPU has (four and eight lanes)
// keeps the terms within a few ULP of the scalar per-element functions, and
// the per-pair results within the engine's tolerance of the scalar form's and
// independent of the thread count; the bit-for-bit checks hold the four-lane
// form.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "beam/BeamGenerator.h"
#include "beam/PhaseSpace.h"
#include "coherence/Coherence.h"
#include "common/Error.h"
#include "device/GpuRuntime.h"
#include "device/HalvingTreeParts.h"
#include "device/KORVU_Kernel.h"
#include "device/host/KernelSimd.h"
#include "field/FarField.h"
#include "field/FieldModel.h"
#include "field/PlanarFactor.h"
#include "field/PlanarField.h"
#include "model/Inputs.h"
#include "model/PairMesh.h"
#include "model/Parameters.h"

namespace {

using Vec = std::vector<double>;

bool sameBits(const double* a, const double* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

using korvu::host::SimdForm;

// The four-lane form where the CPU has it (the one the bit-for-bit checks
// against the one-range kernels hold), otherwise the scalar loops.
korvu::host::SimdForm fourLanesOrScalar() {
    return korvu::host::simdFormAvailable(SimdForm::avx2) ? SimdForm::avx2 : SimdForm::scalar;
}

// Every form this CPU runs, and the vector ones among them.
std::vector<SimdForm> formsHere(bool vectorOnly) {
    std::vector<SimdForm> forms;
    for (SimdForm f : {SimdForm::scalar, SimdForm::avx2, SimdForm::avx512})
        if (korvu::host::simdFormAvailable(f) && !(vectorOnly && f == SimdForm::scalar)) forms.push_back(f);
    return forms;
}

const char* nameOf(SimdForm f) { return f == SimdForm::avx512 ? "8 lanes" : f == SimdForm::avx2 ? "4 lanes" : "scalar"; }

bool sameSums(const korvu::CoherenceSums& a, const korvu::CoherenceSums& b) {
    return a.size() == b.size() && sameBits(a.mu.data(), b.mu.data(), a.size()) &&
           sameBits(a.intensity1.data(), b.intensity1.data(), a.size()) &&
           sameBits(a.intensity2.data(), b.intensity2.data(), a.size()) &&
           std::memcmp(a.cross.data(), b.cross.data(), a.size() * sizeof(a.cross[0])) == 0;
}

// The four arrays of one pair after the product, the four sums and the modulus.
struct PairSteps {
    Vec fields[4];
    double sums[4] = {};
    double modulus = 0.0;
};

struct Beam {
    Vec c[5];
    explicit Beam(int n) {
        std::mt19937_64 random(20240611u + static_cast<unsigned>(n));
        std::uniform_real_distribution<double> position(-1.0, 1.0), angle(-0.3, 0.3), energy(-0.5, 0.5);
        for (Vec& v : c) v.resize(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            c[0][k] = position(random);
            c[1][k] = angle(random);
            c[2][k] = position(random);
            c[3][k] = angle(random);
            c[4][k] = energy(random);
        }
    }
};

double kParameters[3] = {2.0, 1.0, 0.15};  // hatZ, hatZ / 2, hatC / 2
double kPoint1[2] = {0.3, -0.2};
double kPoint2[2] = {-0.1, 0.45};

// The one-range kernels on particles first .. first + count - 1 alone, the
// pair of points (point1, point2).
PairSteps alone(double* const (&columns)[5], int first, int count, double* point1, double* point2,
                double* parameters = kParameters) {
    PairSteps r;
    for (Vec& f : r.fields) f.assign(static_cast<std::size_t>(count), 0.0);
    double* x[5];
    for (int c = 0; c < 5; ++c) x[c] = columns[c] + first;
    const korvu::LaunchShape shape = korvu::shapeFor(count, 256);
    KORVU_LAUNCH(computeElectricField_FarField<korvu::SincField>, shape, korvu::SincField{}, point1,
                 r.fields[0].data(), r.fields[1].data(), parameters, x[0], x[1], x[2], x[3], x[4], count);
    KORVU_LAUNCH(computeElectricField_FarField<korvu::SincField>, shape, korvu::SincField{}, point2,
                 r.fields[2].data(), r.fields[3].data(), parameters, x[0], x[1], x[2], x[3], x[4], count);
    KORVU_LAUNCH(computeSpectralDegreeOfCoherence, shape, r.fields[0].data(), r.fields[1].data(), r.fields[2].data(),
                 r.fields[3].data(), count);
    std::vector<Vec> work(r.fields, r.fields + 4);  // the tree leaves partial sums behind
    for (int a = 0; a < 4; ++a) KORVU_LAUNCH(computeSum, korvu::LaunchShape{1, 1024}, work[a].data(), &r.sums[a], count);
    KORVU_LAUNCH(computeModulusSDC, korvu::LaunchShape{1, 1}, &r.modulus, &r.sums[0], &r.sums[1], &r.sums[2],
                 &r.sums[3]);
    return r;
}

PairSteps alone(Beam& b, int first, int count, double* point1 = kPoint1, double* point2 = kPoint2) {
    double* const columns[5] = {b.c[0].data(), b.c[1].data(), b.c[2].data(), b.c[3].data(), b.c[4].data()};
    return alone(columns, first, count, point1, point2);
}

// The halving tree, level by level as its definition says.
double treeByDefinition(std::vector<double> v) {
    int n = static_cast<int>(v.size());
    while (n >= 2) {
        const int h = n / 2;
        for (int j = 0; j < h; ++j) v[j] = v[j] + v[j + h];
        if ((n & 1) != 0) v[h - 1] = v[h - 1] + v[n - 1];
        n = h;
    }
    return v[0];
}

// The tree's values after some levels, each made from its own leaves, then
// summed by the tree (what a device block does): the definition's bits, for
// counts with odd and even levels and for every number of values asked for.
TEST(SliceKernels, TreeValuesFromTheirLeavesGiveTheWholeTree) {
    std::mt19937_64 random(77u);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int count : {1, 2, 3, 5, 8, 13, 64, 255, 256, 257, 1000, 4097, 31250, 100003}) {
        std::vector<double> leaves(static_cast<std::size_t>(count));
        for (double& v : leaves) v = std::ldexp(mantissa(random), exponent(random));
        const double expected = treeByDefinition(leaves);
        for (int values : {1, 2, 3, 7, 256}) {
            const korvu::HalvingTreeLevels t = korvu::halvingTreeLevels(count, values);
            const int n = t.size[t.levels];
            EXPECT_TRUE(n >= values || t.levels == 0) << count << " leaves, " << values << " values";
            std::vector<double> parts(static_cast<std::size_t>(n));
            for (int j = 0; j < n; ++j)
                parts[j] = korvu::halvingTreeValue<double>(t, j, [&](int i) { return leaves[i]; });
            const double got = treeByDefinition(parts);
            EXPECT_TRUE(sameBits(&got, &expected, 1)) << count << " leaves, " << values << " values";
        }
    }
}

// The product's terms straight from the fields at two points, the
// particle's terms formed once, have the bits of the one-point field range at
// each point followed by the product of the stored fields, vector (groups of
// 16, 8 and 4 particles and the scalar tail) and scalar, both models.
TEST(SliceKernels, PairTermsHaveTheBitsOfStoredFieldsAndTheirProduct) {
    korvu::Inputs in;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PlanarFactorTable table(korvu::planarUndulator(in, d), korvu::RelativeAngleReach{3.0, 3.0});
    const korvu::FieldFunctor models[2] = {korvu::SincField{}, korvu::PlanarField{table.view()}};
    constexpr int n = 1031;
    Beam beam(n);
    const double p[3] = {d.hatZ, d.hatZ / 2.0, d.hatC / 2.0};
    const double* const c[5] = {beam.c[0].data(), beam.c[1].data(), beam.c[2].data(), beam.c[3].data(),
                                beam.c[4].data()};
    const korvu::host::SimdFormChoice four(fourLanesOrScalar());
    for (const korvu::FieldFunctor& field : models) {
        for (bool vector : {true, false}) {
            for (const auto& [first, last] :
                 {std::pair{0, n}, std::pair{0, 1021}, std::pair{5, 6}, std::pair{3, 1030}}) {
                Vec terms[5], fields[4], expected[5];
                for (Vec& v : terms) v.assign(n, 0.0);
                for (Vec& v : fields) v.assign(n, 0.0);
                const korvu::host::PairTermsBuffers b{
                    0.3,  -0.2, -0.1, 0.45, p[0], p[1], p[2], c[0], c[1], c[2], c[3], c[4],
                    {terms[0].data(), terms[1].data(), terms[2].data(), terms[3].data(), terms[4].data()}, field};
                const korvu::host::FarFieldBuffers one{0.3,  -0.2, p[0], p[1], p[2], c[0], c[1], c[2], c[3], c[4],
                                                       fields[0].data(), fields[1].data(), field};
                const korvu::host::FarFieldBuffers two{-0.1, 0.45, p[0], p[1], p[2], c[0], c[1], c[2], c[3], c[4],
                                                       fields[2].data(), fields[3].data(), field};
                if (vector) {
                    korvu::host::pairTermsRange(b, first, last);
                    korvu::host::farFieldRange(one, first, last);
                    korvu::host::farFieldRange(two, first, last);
                } else {
                    korvu::host::pairTermsRangeScalar(b, first, last);
                    korvu::host::farFieldRangeScalar(one, first, last);
                    korvu::host::farFieldRangeScalar(two, first, last);
                }
                for (Vec& v : expected) v.assign(n, 0.0);
                for (int i = first; i < last; ++i) {
                    const double e1[2] = {fields[0][i], fields[1][i]}, e2[2] = {fields[2][i], fields[3][i]};
                    const korvu::CoherenceTerms t = korvu::coherenceElement(e1[0], e1[1], e2[0], e2[1]);
                    expected[0][i] = t.crossReal;
                    expected[1][i] = t.crossImag;
                    expected[2][i] = t.intensity1;
                    expected[3][i] = t.intensity2;
                    expected[4][i] = korvu::coherenceElement(e2[0], e2[1], e1[0], e1[1]).crossImag;
                }
                for (int a = 0; a < 5; ++a)
                    EXPECT_TRUE(sameBits(terms[a].data(), expected[a].data(), n))
                        << "model " << field.index() << (vector ? " vector" : " scalar") << " range " << first
                        << ".." << last << " term " << a;
            }
        }
    }
}

// Each vector form's terms against the scalar per-element functions (C
// library sine and cosine): both within 1 ULP of the true sine and cosine, so
// the fields agree to a few ULP of their modulus and so do the terms, each of
// the modulus product |E1| |E2| (the intensities of their own value). Phases
// over many turns, nu through zero, both models, ranges with every tail.
TEST(SliceKernels, EachVectorFormIsWithinUlpsOfTheScalarTerms) {
    korvu::Inputs in;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PlanarFactorTable table(korvu::planarUndulator(in, d), korvu::RelativeAngleReach{3.0, 3.0});
    const korvu::FieldFunctor models[2] = {korvu::SincField{}, korvu::PlanarField{table.view()}};
    constexpr int n = 1031;
    Beam beam(n);
    const double p[3] = {d.hatZ, d.hatZ / 2.0, d.hatC / 2.0};
    // Particle 7 on axis with eta = 2 p2: nu is exactly 0 at the point (0, 0).
    beam.c[0][7] = beam.c[1][7] = beam.c[2][7] = beam.c[3][7] = 0.0;
    beam.c[4][7] = 2.0 * p[2];
    const double* const c[5] = {beam.c[0].data(), beam.c[1].data(), beam.c[2].data(), beam.c[3].data(),
                                beam.c[4].data()};
    const struct {
        double x1, y1, x2, y2, p1;
    } points[] = {{0.3, -0.2, -0.1, 0.45, p[1]}, {0.0, 0.0, 0.0, 0.0, p[1]}, {2.5, -1.5, -3.0, 2.0, 400.0 * p[1]}};
    const double tolerance = 8.0 * std::numeric_limits<double>::epsilon();
    for (SimdForm form : formsHere(true)) {
        for (const korvu::FieldFunctor& field : models) {
            for (const auto& q : points) {
                for (const auto& [first, last] : {std::pair{0, n}, std::pair{3, 1030}, std::pair{9, 22}}) {
                    SCOPED_TRACE(testing::Message() << nameOf(form) << ", model " << field.index() << ", points "
                                                    << q.x1 << " " << q.y1 << " " << q.x2 << " " << q.y2 << ", range "
                                                    << first << ".." << last);
                    Vec got[5], want[5];
                    for (Vec& v : got) v.assign(n, 0.0);
                    for (Vec& v : want) v.assign(n, 0.0);
                    const auto buffers = [&](Vec* terms) {
                        return korvu::host::PairTermsBuffers{
                            q.x1, q.y1, q.x2, q.y2, p[0], q.p1, p[2], c[0], c[1], c[2], c[3], c[4],
                            {terms[0].data(), terms[1].data(), terms[2].data(), terms[3].data(), terms[4].data()},
                            field};
                    };
                    {
                        const korvu::host::SimdFormChoice use(form);
                        korvu::host::pairTermsRange(buffers(got), first, last);
                    }
                    korvu::host::pairTermsRangeScalar(buffers(want), first, last);
                    int reported = 0;
                    for (int i = first; i < last && reported < 5; ++i) {
                        const double scale = std::sqrt(want[2][i] * want[3][i]);
                        const double bound[5] = {scale, scale, want[2][i], want[3][i], scale};
                        for (int a = 0; a < 5; ++a)
                            if (!(std::fabs(got[a][i] - want[a][i]) <= tolerance * bound[a])) {
                                ++reported;
                                ADD_FAILURE() << "particle " << i << " term " << a << ": " << got[a][i] << " against "
                                              << want[a][i];
                            }
                    }
                }
            }
        }
    }
}

TEST(SliceKernels, EverySliceHasTheBitsOfItsOwnLaunches) {
    // Slice boundaries: lengths below, at and across one vector and a chunk
    // of the host's fields (512), empty slices, a first slice that does not
    // start at 0, and a slice of many tree levels.
    const std::vector<std::vector<int>> cases = {
        {0, 1},
        {0, 1, 3, 6, 11, 11, 18, 22},
        {3, 515, 520, 1544, 1544},
        {0, 7, 270007},
    };
    // Two jobs: the pair (kPoint1, kPoint2) with its swapped pair, and the
    // pair (kPoint2, kPoint3) alone; their sums at slots 0, 2 and 1.
    double kPoint3[2] = {0.7, 0.05};
    double points[8] = {kPoint1[0], kPoint1[1], kPoint2[0], kPoint2[1], kPoint2[0], kPoint2[1], kPoint3[0], kPoint3[1]};
    int jobs[6] = {0, 0, 2, 1, 1, -1};
    const korvu::host::SimdFormChoice four(fourLanesOrScalar());
    for (const std::vector<int>& bounds : cases) {
        const int slices = static_cast<int>(bounds.size()) - 1, end = bounds.back();
        Beam beam(end + 5);
        const long long stride = 4;  // sums of slice s at s * stride + slot
        Vec sums[4], moduli(static_cast<std::size_t>(slices * stride), -1.0);
        for (Vec& s : sums) s.assign(moduli.size(), -1.0);
        std::vector<int> sliceBegin = bounds;
        double* x[5];
        for (int c = 0; c < 5; ++c) x[c] = beam.c[c].data();
        KORVU_LAUNCH(computePairSliceSums<korvu::SincField>, korvu::LaunchShape({2 * slices, korvu::kPairSumThreads}),
                     korvu::SincField{}, points, jobs, 2, kParameters, x[0], x[1], x[2], x[3], x[4],
                     sliceBegin.data(), slices, moduli.data(), sums[0].data(), sums[1].data(), sums[2].data(),
                     sums[3].data(), stride);
        for (int s = 0; s < slices; ++s) {
            const int first = bounds[s], count = bounds[s + 1] - first;
            SCOPED_TRACE("slice " + std::to_string(s) + " of " + std::to_string(count) + " from " +
                         std::to_string(first));
            const struct {
                int slot;
                double* point1;
                double* point2;
            } pairs[3] = {{0, kPoint1, kPoint2}, {2, kPoint2, kPoint1}, {1, kPoint2, kPoint3}};
            for (const auto& pair : pairs) {
                const long long e = s * stride + pair.slot;
                if (count == 0) {
                    for (int a = 0; a < 4; ++a) EXPECT_EQ(sums[a][e], 0.0) << "slot " << pair.slot;
                    continue;
                }
                const PairSteps expected = alone(beam, first, count, pair.point1, pair.point2);
                for (int a = 0; a < 4; ++a)
                    EXPECT_TRUE(sameBits(&sums[a][e], &expected.sums[a], 1)) << "slot " << pair.slot << " sum " << a;
                EXPECT_TRUE(sameBits(&moduli[e], &expected.modulus, 1)) << "slot " << pair.slot;
            }
            EXPECT_EQ(moduli[s * stride + 3], -1.0);  // no job's slot
        }
    }
}

struct BeamAndMesh {
    korvu::Inputs in;
    korvu::DerivedParameters d;
    korvu::PhaseSpace beam;
    korvu::FieldBlock sinc, planar;
    explicit BeamAndMesh(int nmc, int meshSize) : beam(nmc) {
        in.beam.nmc = nmc;
        in.observer.meshSize = meshSize;
        in.observer.x0 = 3.0;
        d = korvu::deriveParameters(in);
        korvu::BeamGenerator(1234567u, 7654321u).fill(in.beam, d, beam);
        sinc = korvu::fieldBlock(d.hatZ, d.hatC);
        planar = korvu::fieldBlock(d.hatZ, d.hatC, korvu::fieldModel<korvu::PlanarField>(korvu::planarUndulator(in, d)));
    }
    korvu::PairMesh mesh(korvu::Plane plane) const {
        korvu::ObserverInputs o = in.observer;
        o.plane = plane;
        return korvu::pairMesh(o, d);
    }
};

korvu::CoherenceOptions perPair() {
    korvu::CoherenceOptions o;
    o.backend = korvu::Backend::PerPair;
    return o;
}

std::vector<korvu::CoherenceSums> slicesOf(const korvu::BeamView& local, std::int64_t total, int first, int last,
                                           const korvu::FieldBlock& field, const korvu::PairMesh& mesh, bool map) {
    return map ? korvu::coherenceMapSlices(local, total, first, last, field, mesh, perPair())
               : korvu::coherenceCutSlices(local, total, first, last, field, mesh, perPair());
}

korvu::BeamView sliceView(const korvu::BeamView& b, std::int64_t first, std::int64_t last) {
    return korvu::BeamView{b.x + first, b.xAngle + first, b.y + first, b.yAngle + first, b.energy + first,
                           static_cast<int>(last - first)};
}

// 3001 particles: slices of 93 and 94, none a whole number of vectors.
TEST(PerPairSlices, AllSlicesTogetherGiveTheBitsOfEachSliceAlone) {
    BeamAndMesh setup(3001, 5);
    const korvu::BeamView all = setup.beam.deviceView();
    const std::int64_t n = all.count;
    struct Case {
        const char* label;
        const korvu::FieldBlock* field;
        korvu::Plane plane;
        bool map;
    };
    const Case cases[] = {
        {"sinc VER cut", &setup.sinc, korvu::Plane::Vertical, false},
        {"planar HOR cut", &setup.planar, korvu::Plane::Horizontal, false},
        {"sinc 2D map", &setup.sinc, korvu::Plane::Map, true},
        {"planar 2D map", &setup.planar, korvu::Plane::Map, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const korvu::PairMesh mesh = setup.mesh(c.plane);
        const std::vector<korvu::CoherenceSums> together =
            slicesOf(all, n, 0, korvu::kBeamSlices, *c.field, mesh, c.map);
        ASSERT_EQ(together.size(), static_cast<std::size_t>(korvu::kBeamSlices));
        for (int s = 0; s < korvu::kBeamSlices; ++s) {
            const korvu::BeamView own = sliceView(all, korvu::sliceBegin(n, s), korvu::sliceBegin(n, s + 1));
            const std::vector<korvu::CoherenceSums> alone = slicesOf(own, n, s, s + 1, *c.field, mesh, c.map);
            EXPECT_TRUE(sameSums(together[s], alone[0])) << "slice " << s;
        }
    }
}

// Every pair of a centred cut (pairs 0 and 4, 1 and 3 each other's points
// swapped, the steps forming them from the same fields) and of an OBS_POINT
// cut against the one-range kernels on each slice and the pair's own points.
TEST(PerPairSlices, EveryPairHasTheBitsOfItsOwnLaunches) {
    BeamAndMesh setup(3001, 5);
    korvu::BeamView all = setup.beam.deviceView();
    double* const columns[5] = {const_cast<double*>(all.x), const_cast<double*>(all.xAngle),
                                const_cast<double*>(all.y), const_cast<double*>(all.yAngle),
                                const_cast<double*>(all.energy)};
    double parameters[3] = {setup.sinc.hatZ, setup.sinc.halfHatZ, setup.sinc.halfHatC};
    const korvu::host::SimdFormChoice four(fourLanesOrScalar());
    for (korvu::ReferencePoint reference : {korvu::ReferencePoint::MidPoint, korvu::ReferencePoint::ObsPoint}) {
        korvu::ObserverInputs o = setup.in.observer;
        o.plane = korvu::Plane::Vertical;
        o.referencePoint = reference;
        const korvu::PairMesh mesh = korvu::pairMesh(o, setup.d);
        const std::vector<korvu::CoherenceSums> together =
            slicesOf(all, all.count, 0, korvu::kBeamSlices, setup.sinc, mesh, false);
        for (int j = 0; j < mesh.size; ++j) {
            const korvu::ObservationPair p = korvu::cutPair(mesh, j);
            double point1[2] = {p.x1, p.y1}, point2[2] = {p.x2, p.y2};
            for (int s = 0; s < korvu::kBeamSlices; ++s) {
                const int first = static_cast<int>(korvu::sliceBegin(all.count, s));
                const PairSteps r = alone(columns, first, static_cast<int>(korvu::sliceBegin(all.count, s + 1)) - first,
                                          point1, point2, parameters);
                const korvu::CoherenceSums& t = together[s];
                const double cross[2] = {t.cross[j].real(), t.cross[j].imag()};
                EXPECT_TRUE(sameBits(cross, r.sums, 2) && sameBits(&t.intensity1[j], &r.sums[2], 1) &&
                            sameBits(&t.intensity2[j], &r.sums[3], 1) && sameBits(&t.mu[j], &r.modulus, 1))
                    << "pair " << j << " slice " << s;
            }
        }
    }
}

// A map of 65 x 65 pairs, more than the steps keep on the device at once:
// the first and the last slice against their own computations.
TEST(PerPairSlices, MapBeyondOneBatchOfPairs) {
    BeamAndMesh setup(96, 65);
    const korvu::BeamView all = setup.beam.deviceView();
    const korvu::PairMesh mesh = setup.mesh(korvu::Plane::Map);
    const std::vector<korvu::CoherenceSums> together = slicesOf(all, 96, 0, korvu::kBeamSlices, setup.sinc, mesh, true);
    for (int s : {0, korvu::kBeamSlices - 1}) {
        const std::vector<korvu::CoherenceSums> alone =
            slicesOf(sliceView(all, 3 * s, 3 * s + 3), 96, s, s + 1, setup.sinc, mesh, true);
        EXPECT_TRUE(sameSums(together[s], alone[0])) << "slice " << s;
    }
}

// The launches of one computation, counted through the runtime seam.
template <typename Computation>
unsigned long long launchesOf(Computation&& computation) {
    const unsigned long long before = korvu::host::launchCount();
    computation();
    return korvu::host::launchCount() - before;
}

TEST(PerPairSlices, LaunchesDoNotDependOnTheSliceCount) {
    // One particle fills one slice, 64 fill all 32; and a process holding one
    // slice of the 64 against one holding all of them. A centred cut of size n
    // has n / 2 + 1 jobs (pairs k and n - k together, k = n / 2 and k = 0
    // alone), a 65 x 65 map's 4225 pairs fill a batch of 4096 sums with the
    // jobs of pairs 0 .. 2047 (each with its mirrored pair) and leave 65 jobs
    // for a second batch; at most 64 jobs per launch.
    const struct {
        korvu::Plane plane;
        int meshSize;
        unsigned long long launches;
    } cases[] = {
        {korvu::Plane::Vertical, 4, 1},    // 3 jobs
        {korvu::Plane::Vertical, 256, 3},  // 129 jobs: 43 + 43 + 43
        {korvu::Plane::Map, 4, 1},         // 16 pairs, 12 jobs
        {korvu::Plane::Map, 65, 34},       // 2048 jobs in 32 launches, then 65 in 2
    };
    for (const auto& c : cases) {
        BeamAndMesh one(1, c.meshSize), full(64, c.meshSize);
        const bool map = c.plane == korvu::Plane::Map;
        const korvu::PairMesh mesh = full.mesh(c.plane);
        for (const korvu::FieldBlock* field : {&full.sinc, &full.planar}) {
            const auto computation = [&](BeamAndMesh& setup, int first, int last) {
                const korvu::BeamView all = setup.beam.deviceView();
                const korvu::BeamView local =
                    sliceView(all, korvu::sliceBegin(all.count, first), korvu::sliceBegin(all.count, last));
                return launchesOf([&] { slicesOf(local, all.count, first, last, *field, mesh, map); });
            };
            SCOPED_TRACE(std::string(map ? "map " : "cut ") + std::to_string(c.meshSize));
            EXPECT_EQ(computation(one, 0, korvu::kBeamSlices), c.launches);
            EXPECT_EQ(computation(full, 0, korvu::kBeamSlices), c.launches);
            EXPECT_EQ(computation(full, 5, 6), c.launches);
        }
    }
}

// Each form's per-pair results: the same bits on one thread and on several,
// and within the tolerance the engine holds against the per-pair steps
// (1e-10 of the intensities) of the scalar form's.
TEST(PerPairSlices, EachFormIsThreadIndependentAndCloseToTheScalarForm) {
    BeamAndMesh setup(3001, 9);
    const korvu::BeamView all = setup.beam.deviceView();
    struct Case {
        const char* label;
        const korvu::FieldBlock* field;
        korvu::Plane plane;
        bool map;
    };
    const Case cases[] = {
        {"sinc VER cut", &setup.sinc, korvu::Plane::Vertical, false},
        {"planar HOR cut", &setup.planar, korvu::Plane::Horizontal, false},
        {"sinc 2D map", &setup.sinc, korvu::Plane::Map, true},
    };
    const int threads = std::max(omp_get_max_threads(), 3);
    const int saved = omp_get_max_threads();
    for (const Case& c : cases) {
        const korvu::PairMesh mesh = setup.mesh(c.plane);
        const auto run = [&](SimdForm form, int threadCount) {
            const korvu::host::SimdFormChoice use(form);
            omp_set_num_threads(threadCount);
            std::vector<korvu::CoherenceSums> r = slicesOf(all, all.count, 0, korvu::kBeamSlices, *c.field, mesh, c.map);
            omp_set_num_threads(saved);
            return r;
        };
        const std::vector<korvu::CoherenceSums> scalar = run(SimdForm::scalar, 1);
        for (SimdForm form : formsHere(false)) {
            SCOPED_TRACE(std::string(c.label) + ", " + nameOf(form));
            const std::vector<korvu::CoherenceSums> one = run(form, 1), many = run(form, threads);
            ASSERT_EQ(one.size(), scalar.size());
            for (std::size_t s = 0; s < one.size(); ++s) {
                EXPECT_TRUE(sameSums(one[s], many[s])) << "slice " << s;
                for (std::size_t e = 0; e < one[s].size(); ++e) {
                    const double scale = std::max(scalar[s].intensity1[e], scalar[s].intensity2[e]);
                    const double d = std::max({std::abs(one[s].cross[e] - scalar[s].cross[e]),
                                               std::fabs(one[s].intensity1[e] - scalar[s].intensity1[e]),
                                               std::fabs(one[s].intensity2[e] - scalar[s].intensity2[e])});
                    EXPECT_LE(d, 1e-10 * scale) << "slice " << s << " pair " << e;
                }
            }
        }
    }
}

TEST(PerPairSlices, PlanarTableRefusedForTheBeamFailsWithTheFirstRefusedSlice) {
    // 64 particles on axis, two slices (3 and 7) with angles no table can reach.
    BeamAndMesh setup(64, 3);
    for (int c = 0; c < korvu::kComponents; ++c)
        for (int k = 0; k < 64; ++k) setup.beam.column(c)[k] = 0.0;
    setup.beam.column(1)[6] = 1e7;   // slice 3
    setup.beam.column(1)[14] = 2e7;  // slice 7
    const korvu::BeamView all = setup.beam.deviceView();
    const korvu::PairMesh mesh = setup.mesh(korvu::Plane::Horizontal);
    const auto errorOf = [&](const korvu::BeamView& local, int first, int last) {
        try {
            slicesOf(local, 64, first, last, setup.planar, mesh, false);
        } catch (const korvu::Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const std::string slice3 = errorOf(sliceView(all, 6, 8), 3, 4), slice7 = errorOf(sliceView(all, 14, 16), 7, 8);
    ASSERT_EQ(slice3.rfind("Unable to tabulate the planar field factor up to gamma theta = ", 0), 0u) << slice3;
    ASSERT_NE(slice3, slice7);
    EXPECT_EQ(errorOf(all, 0, korvu::kBeamSlices), slice3);
}

}  // namespace
