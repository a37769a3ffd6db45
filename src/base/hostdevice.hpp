// Marks functions that run both in the CPU loops and inside CUDA kernels.
// Under nvcc they become __host__ __device__; in a plain C++ build the macro
// is empty, so the per-combination scores stay ordinary inline functions.
#pragma once

#if defined(__CUDACC__)
#define NORMSCAN_HD __host__ __device__
#else
#define NORMSCAN_HD
#endif
