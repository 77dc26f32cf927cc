// The halving tree of computeSum (device/KORVU_Kernel.h) by the threads of
// one block, for every kernel that sums.
#ifndef KORVU_DEVICE_CUDA_BLOCK_TREE_SUM_CUH
#define KORVU_DEVICE_CUDA_BLOCK_TREE_SUM_CUH

namespace korvu::cuda {

// The tree of values[0 .. count-1] into sum[0] (values is left holding
// partial sums); every thread of the block calls it.
__device__ inline void blockHalvingTreeSum(double* values, double* sum, int count) {
    int n = count;
    while (n >= 2) {
        const int h = n / 2;
        for (int j = threadIdx.x; j < h; j += blockDim.x) values[j] = values[j] + values[j + h];
        __syncthreads();
        if ((n & 1) != 0 && threadIdx.x == 0) values[h - 1] = values[h - 1] + values[n - 1];
        __syncthreads();
        n = h;
    }
    // An empty array has no element to read: its sum is taken as zero.
    if (threadIdx.x == 0) sum[0] = count >= 1 ? values[0] : 0.0;
}

}  // namespace korvu::cuda

#endif
