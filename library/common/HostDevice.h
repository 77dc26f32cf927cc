// KORVU_HD marks a function callable on the host and on the device: the
// same source is compiled by g++ for the host and by nvcc for both.
#ifndef KORVU_COMMON_HOST_DEVICE_H
#define KORVU_COMMON_HOST_DEVICE_H

#if defined(__CUDACC__)
#define KORVU_HD __host__ __device__
#else
#define KORVU_HD
#endif

#endif
