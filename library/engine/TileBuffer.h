// A zero-initialised, 32-byte aligned array of doubles for the engine's tables.
#ifndef KORVU_ENGINE_TILE_BUFFER_H
#define KORVU_ENGINE_TILE_BUFFER_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace korvu::engine {

class TileBuffer {
public:
    explicit TileBuffer(std::size_t count) : count_(count) {
        const std::size_t bytes = (count * sizeof(double) + 31) / 32 * 32;
        data_ = static_cast<double*>(std::aligned_alloc(32, bytes > 0 ? bytes : 32));
        if (data_ == nullptr) throw std::bad_alloc();
        std::memset(data_, 0, bytes);
    }
    ~TileBuffer() { std::free(data_); }
    TileBuffer(const TileBuffer&) = delete;
    TileBuffer& operator=(const TileBuffer&) = delete;
    double* data() { return data_; }
    const double* data() const { return data_; }
    std::size_t size() const { return count_; }

private:
    double* data_;
    std::size_t count_;
};

}  // namespace korvu::engine

#endif
