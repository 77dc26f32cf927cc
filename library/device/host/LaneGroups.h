// Lane types side by side, and the terms of a pair over whole groups of
// lanes, for the vector ranges of the host kernels (KernelSimd_avx2.cpp,
// KernelSimd_avx512.cpp). Each of those files includes this inside its
// target region, after its own lane type (Lanes4, Lanes8, local to that file)
// and its operations: the templates are instantiated only for those types, so
// every instantiation is the file's own.
#ifndef KORVU_DEVICE_HOST_LANE_GROUPS_H
#define KORVU_DEVICE_HOST_LANE_GROUPS_H

#include <cstdint>

#include "device/host/KernelSimd.h"
#include "field/FarField.h"

namespace korvu::host::lanes {

// Two groups of lanes side by side, each operation done on both: the sine
// and cosine are called for each group of four, so each group has the bits
// of a Lanes4 of its own, and the calls, independent of each other, overlap
// in the CPU (the functions are bound by their latency).
template <typename T>
struct Twin {
    T a, b;
    Twin() = default;
    explicit Twin(double x) : a(x), b(x) {}
    Twin(T x, T y) : a(x), b(y) {}
    static constexpr int lanes = 2 * T::lanes;
    static Twin load(const double* p) { return {T::load(p), T::load(p + T::lanes)}; }
};
template <typename T> inline Twin<T> operator+(Twin<T> x, Twin<T> y) { return {x.a + y.a, x.b + y.b}; }
template <typename T> inline Twin<T> operator-(Twin<T> x, Twin<T> y) { return {x.a - y.a, x.b - y.b}; }
template <typename T> inline Twin<T> operator*(Twin<T> x, Twin<T> y) { return {x.a * y.a, x.b * y.b}; }
template <typename T> inline Twin<T> operator/(Twin<T> x, Twin<T> y) { return {x.a / y.a, x.b / y.b}; }
template <typename T> inline Twin<T> operator-(Twin<T> x) { return {-x.a, -x.b}; }
template <typename T> inline Twin<T> fma(Twin<T> x, Twin<T> y, Twin<T> z) {
    return {fma(x.a, y.a, z.a), fma(x.b, y.b, z.b)};
}
template <typename T> inline Twin<T> sin(Twin<T> x) { return {sin(x.a), sin(x.b)}; }
template <typename T> inline void sinCos(Twin<T> x, Twin<T>& s, Twin<T>& c) {
    sinCos(x.a, s.a, c.a);
    sinCos(x.b, s.b, c.b);
}
template <typename T> inline Twin<T> oneWhereZero(Twin<T> nu, Twin<T> q) {
    return {oneWhereZero(nu.a, q.a), oneWhereZero(nu.b, q.b)};
}
template <typename T> inline Twin<T> fabs(Twin<T> x) { return {fabs(x.a), fabs(x.b)}; }
template <typename T> inline Twin<T> fmin(Twin<T> x, Twin<T> y) { return {fmin(x.a, y.a), fmin(x.b, y.b)}; }
template <typename T> inline Twin<T> floor(Twin<T> x) { return {floor(x.a), floor(x.b)}; }
template <typename T> inline Twin<T> tableValue(const double* values, Twin<T> offset) {
    return {tableValue(values, offset.a), tableValue(values, offset.b)};
}
template <typename T> inline void store(double* p, Twin<T> x) {
    store(p, x.a);
    store(p + T::lanes, x.b);
}

// The terms of particles i .. i + Real::lanes - 1, group after group while
// a whole group fits before `last`.
template <typename Real, typename Field>
void pairTerms(const Field& field, const PairTermsBuffers& k, std::int64_t& i, std::int64_t last) {
    const Real thetaX1(k.thetaX1), thetaY1(k.thetaY1), thetaX2(k.thetaX2), thetaY2(k.thetaY2), p0(k.p0), p1(k.p1),
        p2(k.p2);
    for (; i + Real::lanes <= last; i += Real::lanes) {
        Real re1, im1, re2, im2;
        fieldElementPair(field, thetaX1, thetaY1, thetaX2, thetaY2, p0, p1, p2, Real::load(k.x + i),
                         Real::load(k.xAngle + i), Real::load(k.y + i), Real::load(k.yAngle + i),
                         Real::load(k.energy + i), re1, im1, re2, im2);
        const CoherenceTermsOf<Real> t = coherenceElement(re1, im1, re2, im2);
        store(k.terms[0] + i, t.crossReal);
        store(k.terms[1] + i, t.crossImag);
        store(k.terms[2] + i, t.intensity1);
        store(k.terms[3] + i, t.intensity2);
        if (k.terms[4] != nullptr) store(k.terms[4] + i, coherenceElement(re2, im2, re1, im1).crossImag);
    }
}

}  // namespace korvu::host::lanes

#endif
