#include "coherence/GlobalMeasures.h"

#include <cmath>
#include <complex>
#include <cstddef>

namespace {
constexpr double kPi = 3.141592653589793;
}

namespace korvu {

int modesHolding(const std::vector<double>& occupations, double share) {
    double cumulative = 0.0;
    for (std::size_t k = 0; k < occupations.size(); ++k) {
        cumulative += occupations[k];
        if (cumulative >= share * (1.0 - 1e-12)) return static_cast<int>(k) + 1;
    }
    return -1;
}

std::optional<double> rmsWidth(const std::vector<double>& x, const std::vector<double>& w, bool aboutZero) {
    double total = 0.0, first = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        total += w[i];
        first += w[i] * x[i];
    }
    if (!(total > 0.0)) return std::nullopt;
    const double centre = aboutZero ? 0.0 : first / total;
    double second = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) second += w[i] * (x[i] - centre) * (x[i] - centre);
    return std::sqrt(second / total);
}

std::optional<double> coherenceWidth(const std::vector<double>& mu, double pixelSize) {
    double sum = 0.0;
    for (double m : mu) sum += m * m;
    if (!(sum > 0.0)) return std::nullopt;
    return sum * std::fabs(pixelSize) / std::sqrt(kPi);
}

double gaussianSchellCoherence(double xi, double sigma) {
    const double q = xi / sigma;
    return q / std::sqrt(4.0 + q * q);
}

namespace {

// |mu| of two intensities and their cross sum; 0 where an intensity is 0.
double modulus(std::complex<double> cross, double i1, double i2) {
    const double product = i1 * i2;
    return product > 0.0 ? std::abs(cross) / std::sqrt(product) : 0.0;
}

void completeAxes(GlobalMeasures& g) {
    for (int a = 0; a < 2; ++a)
        if (g.intensityRms[a] && g.muRms[a] && *g.intensityRms[a] > 0.0)
            g.globalCoherence[a] = gaussianSchellCoherence(*g.muRms[a], *g.intensityRms[a]);
}

// Marginals of a grid (i outer, j inner): per axis the sums over the other.
void marginals(const std::vector<double>& grid, int ni, int nj, std::vector<double>& alongI,
               std::vector<double>& alongJ) {
    alongI.assign(ni, 0.0);
    alongJ.assign(nj, 0.0);
    for (int i = 0; i < ni; ++i)
        for (int j = 0; j < nj; ++j) {
            alongI[i] += grid[std::size_t(i) * nj + j];
            alongJ[j] += grid[std::size_t(i) * nj + j];
        }
}

}  // namespace

GlobalMeasures modeMeasures(const CoherentModes& modes, const ModeMesh& mesh) {
    GlobalMeasures g;
    g.coherentFraction = modes.coherentFraction();
    g.modesKept = modes.count;
    for (int s = 0; s < 3; ++s) g.modesHolding[s] = modesHolding(modes.occupations, kModeShares[s]);
    if (modes.trace > 0.0) {
        if (modes.traceOfSquare > 0.0) {
            g.degreeOfCoherence = modes.traceOfSquare / (modes.trace * modes.trace);
        } else {
            double sum = 0.0;
            for (double e : modes.occupations) sum += e * e;
            g.degreeOfCoherence = sum;
            g.degreeIsLowerBound = true;
        }
    }
    const int n = mesh.points();
    if (static_cast<int>(modes.intensity.size()) != n || static_cast<int>(modes.centreColumn.size()) != n) return g;
    const int c = mesh.centre();
    std::vector<double> mu(n);
    for (int p = 0; p < n; ++p) mu[p] = modulus(modes.centreColumn[p], modes.intensity[p], modes.intensity[c]);
    if (mesh.plane == Plane::Map) {
        const int mx = mesh.sizeX, my = mesh.sizeY;
        const int hx = mx / 2, hy = my / 2;
        std::vector<double> axis(mx), intensityX, intensityY, muX(mx), muY(my);
        for (int i = 0; i < mx; ++i) axis[i] = mesh.x[std::size_t(i) * my];
        std::vector<double> ys(mesh.y.begin(), mesh.y.begin() + my);
        for (int k = 0; k < mx; ++k) muX[k] = mu[std::size_t(k) * my + hy];  // the line through the centre along x
        for (int k = 0; k < my; ++k) muY[k] = mu[std::size_t(hx) * my + k];
        marginals(modes.intensity, mx, my, intensityX, intensityY);
        g.intensityRms[0] = rmsWidth(axis, intensityX, false);
        g.intensityRms[1] = rmsWidth(ys, intensityY, false);
        g.muRms[0] = coherenceWidth(muX, mx > 1 ? axis[1] - axis[0] : 0.0);
        g.muRms[1] = coherenceWidth(muY, my > 1 ? ys[1] - ys[0] : 0.0);
    } else {
        const int a = mesh.plane == Plane::Horizontal ? 0 : 1;
        const std::vector<double>& position = a == 0 ? mesh.x : mesh.y;
        g.intensityRms[a] = rmsWidth(position, modes.intensity, false);
        g.muRms[a] = coherenceWidth(mu, n > 1 ? position[1] - position[0] : 0.0);
    }
    completeAxes(g);
    return g;
}

GlobalMeasures mapMeasures(const CoherenceSums& sums, const PairMesh& mesh) {
    GlobalMeasures g;
    const int n = mesh.size;
    const int nc = mesh.plane == Plane::Map ? mesh.columns : n;
    if (sums.rows != n || sums.columns != nc) return g;
    std::vector<double> offset(n);
    for (int k = 0; k < n; ++k) offset[k] = offsetMicrometres(mesh, k);
    const auto at = [nc](int i, int j) { return std::size_t(i) * nc + j; };
    if (mesh.plane == Plane::Map) {
        // Point 2 of pair (i, j) sits at (d(i), d'(j)) from the observer
        // (OBS_POINT) or at half of it (MID_POINT); the separation is d.
        const double scale = mesh.reference == ReferencePoint::MidPoint ? 0.5 : 1.0;
        std::vector<double> place(n), placeY(nc), intensityX, intensityY, muX(n), muY(nc);
        for (int k = 0; k < n; ++k) place[k] = scale * offset[k];
        for (int k = 0; k < nc; ++k) placeY[k] = scale * columnOffsetMicrometres(mesh, k);
        for (int k = 0; k < n; ++k) muX[k] = sums.mu[at(k, mesh.columnHalf)];  // separations along x only
        for (int k = 0; k < nc; ++k) muY[k] = sums.mu[at(mesh.half, k)];
        marginals(sums.intensity2, n, nc, intensityX, intensityY);
        g.intensityRms[0] = rmsWidth(place, intensityX, false);
        g.intensityRms[1] = rmsWidth(placeY, intensityY, false);
        g.muRms[0] = coherenceWidth(muX, mesh.pixelSize);
        g.muRms[1] = coherenceWidth(muY, mesh.columnPixel);
        completeAxes(g);
        return g;
    }
    // A line grid: every point of the line of index i with every point of
    // the line of index j; one line when both lie at the same height.
    const int a = mesh.plane == Plane::Horizontal ? 0 : 1;
    std::vector<double> intensity(n);
    for (int i = 0; i < n; ++i) intensity[i] = sums.intensity1[at(i, mesh.half)];
    g.intensityRms[a] = rmsWidth(offset, intensity, false);
    if (mesh.x0 == mesh.y0) {
        std::vector<double> mu(n);
        for (int j = 0; j < n; ++j) mu[j] = sums.mu[at(mesh.half, j)];
        g.muRms[a] = coherenceWidth(mu, mesh.pixelSize);
        double trace = 0.0, square = 0.0;
        for (int i = 0; i < n; ++i) trace += sums.cross[at(i, i)].real();
        for (std::size_t p = 0; p < sums.cross.size(); ++p) square += std::norm(sums.cross[p]);
        if (trace > 0.0) g.degreeOfCoherence = square / (trace * trace);
    }
    completeAxes(g);
    return g;
}

}  // namespace korvu
