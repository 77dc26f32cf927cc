// The mesh per axis: MESH_X points of PIXEL_X along x and MESH_Y of PIXEL_Y
// along y (mode meshes and maps; a HOR line runs along x, a VER line along
// y), each 0 standing for MESH_SIZE or PIXEL_SIZE (model/InputKeys.h).
#ifndef KORVU_MODEL_MESH_AXES_H
#define KORVU_MODEL_MESH_AXES_H

#include "model/Inputs.h"

namespace korvu {

inline int meshPointsX(const ObserverInputs& o) { return o.meshX != 0 ? o.meshX : o.meshSize; }
inline int meshPointsY(const ObserverInputs& o) { return o.meshY != 0 ? o.meshY : o.meshSize; }
inline double meshPixelX(const ObserverInputs& o) { return o.pixelX != 0.0 ? o.pixelX : o.pixelSize; }
inline double meshPixelY(const ObserverInputs& o) { return o.pixelY != 0.0 ? o.pixelY : o.pixelSize; }

// Whether the axes differ from MESH_SIZE and PIXEL_SIZE (a rectangular mesh or pixel).
inline bool meshAxesSet(const ObserverInputs& o) {
    return meshPointsX(o) != o.meshSize || meshPointsY(o) != o.meshSize || meshPixelX(o) != o.pixelSize ||
           meshPixelY(o) != o.pixelSize;
}

}  // namespace korvu

#endif
