#include "model/CoherenceSums.h"

namespace korvu {

void CoherenceSums::resize(int r, int c) {
    rows = r;
    columns = c;
    const std::size_t n = static_cast<std::size_t>(r) * static_cast<std::size_t>(c);
    cross.assign(n, {0.0, 0.0});
    intensity1.assign(n, 0.0);
    intensity2.assign(n, 0.0);
    mu.assign(n, 0.0);
}

}  // namespace korvu
