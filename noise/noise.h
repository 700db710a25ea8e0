// noise.h: two-dimensional OpenSimplex2 gradient noise in f32 with 64-bit lattice hashing.
// Pure and bit-exact: the same seed and point give the same bits on every machine and build.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>

// x87 arithmetic keeps f32 and f64 values in 80-bit registers, and the noise's bits change.
static_assert(FLT_EVAL_METHOD == 0,
              "f32 and f64 arithmetic must round each step to its own width: on 32-bit x86 build with SSE2 "
              "arithmetic (-msse2 -mfpmath=sse)");

namespace noise {

// The entry point: seed and a point in f64, a value in [-1, 1].
float noise_2d(int64_t seed, double x, double y);

// noise_2d at count points (x[k], y[k]) into out[k], the same bits as one call per point: eight at a
// time with AVX2 on an x86-64 processor that has it, four with WebAssembly's vectors, else one by one.
void noise_2d_batch(int64_t seed, const double* x, const double* y, float* out, size_t count);

// The helpers noise_2d is built from.
float _internal_noise_2d_unskewed_base(int64_t seed, double xs, double ys);
float grad_2d(int64_t seed, int64_t xsvp, int64_t ysvp, float dx, float dy);
int64_t fast_floor(double x);

}  // namespace noise
