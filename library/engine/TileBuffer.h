// A 64-byte aligned array of doubles (one cache line, one AVX-512 vector)
// for the engine's tables and sums, zero-initialised unless the caller writes
// every element it reads; large ones on transparent huge pages
// (common/LargeBlocks.h).
#ifndef KORVU_ENGINE_TILE_BUFFER_H
#define KORVU_ENGINE_TILE_BUFFER_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/LargeBlocks.h"

namespace korvu::engine {

class TileBuffer {
public:
    explicit TileBuffer(std::size_t count, bool zeroed = true) : count_(count) {
        const std::size_t bytes = count * sizeof(double);
        data_ = static_cast<double*>(allocateBlock(bytes, 64));
        if (data_ == nullptr) throw std::bad_alloc();
        if (zeroed) std::memset(data_, 0, bytes);
    }
    ~TileBuffer() { std::free(data_); }
    TileBuffer(TileBuffer&& other) noexcept : data_(other.data_), count_(other.count_) {
        other.data_ = nullptr;
        other.count_ = 0;
    }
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
