#include "model/PairMesh.h"

#include "model/MeshAxes.h"

namespace korvu {

PairMesh pairMesh(Plane plane, ReferencePoint reference, int meshSize, double pixelSize, double z,
                  double scalingAngular, double x0, double y0) {
    const double scale = z * scalingAngular;
    return PairMesh{plane,      reference,         meshSize,   meshSize / 2, pixelSize, pixelSize / scale, x0 / scale,
                    y0 / scale, meshSize,          meshSize / 2, pixelSize,  pixelSize / scale};
}

PairMesh pairMesh(Plane plane, ReferencePoint reference, int meshSize, double pixelSize, int columns,
                  double columnPixel, double z, double scalingAngular, double x0, double y0) {
    PairMesh m = pairMesh(plane, reference, meshSize, pixelSize, z, scalingAngular, x0, y0);
    const double scale = z * scalingAngular;
    m.columns = columns;
    m.columnHalf = columns / 2;
    m.columnPixel = columnPixel;
    m.columnDelta = columnPixel / scale;
    return m;
}

PairMesh pairMesh(const ObserverInputs& o, const DerivedParameters& d) {
    if (o.plane != Plane::Map)
        return pairMesh(o.plane, o.referencePoint, o.meshSize, o.pixelSize, o.z, d.scalingAngular, o.x0, o.y0);
    return pairMesh(o.plane, o.referencePoint, meshPointsX(o), meshPixelX(o), meshPointsY(o), meshPixelY(o), o.z,
                    d.scalingAngular, o.x0, o.y0);
}

ObservationPair cutPair(const PairMesh& m, int i) {
    const double d = separation(m, i);
    const bool mid = m.reference == ReferencePoint::MidPoint;
    if (m.plane == Plane::Horizontal)
        return ObservationPair{mid ? m.x0 - d / 2.0 : m.x0, m.y0, mid ? m.x0 + d / 2.0 : m.x0 + d, m.y0};
    return ObservationPair{m.x0, mid ? m.y0 - d / 2.0 : m.y0, m.x0, mid ? m.y0 + d / 2.0 : m.y0 + d};
}

ObservationPair mapPair(const PairMesh& m, int i, int j) {
    const double dRow = separation(m, i), dColumn = m.plane == Plane::Map ? columnSeparation(m, j) : separation(m, j);
    switch (m.plane) {
        case Plane::Horizontal: return ObservationPair{dRow, m.x0, dColumn, m.y0};
        case Plane::Vertical: return ObservationPair{m.x0, dRow, m.y0, dColumn};
        case Plane::Map: break;
    }
    if (m.reference == ReferencePoint::MidPoint)
        return ObservationPair{m.x0 - dRow / 2.0, m.y0 - dColumn / 2.0, m.x0 + dRow / 2.0, m.y0 + dColumn / 2.0};
    return ObservationPair{m.x0, m.y0, m.x0 + dRow, m.y0 + dColumn};
}

}  // namespace korvu
