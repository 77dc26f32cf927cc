#include "model/Inputs.h"

#include <cstring>

#include "common/Error.h"

namespace korvu {

const char* planeName(Plane plane) {
    switch (plane) {
        case Plane::Horizontal: return "HOR";
        case Plane::Vertical: return "VER";
        case Plane::Map: return "2D";
    }
    return "";
}

const char* referencePointName(ReferencePoint point) {
    return point == ReferencePoint::MidPoint ? "MID_POINT" : "OBS_POINT";
}

Plane planeFromWord(const char* word) {
    for (Plane p : {Plane::Horizontal, Plane::Vertical, Plane::Map})
        if (word != nullptr && std::strcmp(word, planeName(p)) == 0) return p;
    throw Error("Invalid variable PLANE");
}

ReferencePoint referencePointFromWord(const char* word) {
    for (ReferencePoint p : {ReferencePoint::MidPoint, ReferencePoint::ObsPoint})
        if (word != nullptr && std::strcmp(word, referencePointName(p)) == 0) return p;
    throw Error("Invalid variable REFERENCE POINT");
}

}  // namespace korvu
