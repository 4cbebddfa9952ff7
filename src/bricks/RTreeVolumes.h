#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvl::bricks {

// The R-tree's "spherical" volume (the sphere around a box's half extents) of many boxes at
// once, for the choices that compare a box against every branch of a node.
//
// The tree's shape depends on exact float comparisons of these volumes, so every lane performs
// the very operations of the one-box formula in the same order: convert each corner, subtract,
// halve, sum the three squares from zero, take the square root, cube it and scale it. SSE's
// conversion, arithmetic and square root round exactly as the scalar instructions do, so the
// results are bit for bit the scalar ones. The combined box's corners are taken after
// conversion (min and max of floats); conversion never reverses an order, so that is the float
// of the integer min and max.
//
// Boxes are kept axis by axis: low[axis][lane] and high[axis][lane], inclusive corners.
template <typename ElemType, typename Real, int NumDims>
struct RTreeVolumes {
    static_assert(NumDims == 3, "the volume measure is written for three dimensions");

    // The volume of one box [low, high].
    static Real one(ElemType const* low, ElemType const* high, Real unitSphere) {
        Real sumOfSquares = 0;
#pragma GCC unroll 8
        for (int axis = 0; axis < NumDims; axis++) {
            Real half = (static_cast<Real>(high[axis]) - static_cast<Real>(low[axis])) * static_cast<Real>(0.5);
            sumOfSquares += half * half;
        }
        Real radius = static_cast<Real>(std::sqrt(sumOfSquares));
        return radius * radius * radius * unitSphere;
    }

    // For lanes [begin, end): combined[lane] = the volume of the box covering lane's box and
    // [low, high]; with `own`, own[lane] = the volume of lane's box. The vector path works four
    // lanes at a time from `begin` rounded down, up to `end` rounded up, which Stride (a
    // multiple of four) keeps inside the arrays.
    template <int Stride>
    static void withBox(ElemType const (*boxLow)[Stride], ElemType const (*boxHigh)[Stride], int begin, int end,
                        ElemType const* low, ElemType const* high, Real unitSphere, Real* combined, Real* own) {
#if defined(__SSE2__)
        if constexpr (std::is_same_v<ElemType, int32_t> && std::is_same_v<Real, float> && Stride % 4 == 0) {
            __m128 const half = _mm_set1_ps(0.5f);
            __m128 const unit = _mm_set1_ps(unitSphere);
            __m128 rectLow[NumDims], rectHigh[NumDims];
#pragma GCC unroll 8
            for (int axis = 0; axis < NumDims; axis++) {
                rectLow[axis] = _mm_set1_ps(static_cast<float>(low[axis]));
                rectHigh[axis] = _mm_set1_ps(static_cast<float>(high[axis]));
            }
#pragma GCC unroll 8
            for (int first = begin & ~3; first < end; first += 4) {
                __m128 sum = _mm_setzero_ps(), combinedSum = _mm_setzero_ps();
#pragma GCC unroll 8
                for (int axis = 0; axis < NumDims; axis++) {
                    __m128 laneLow =
                        _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<__m128i const*>(&boxLow[axis][first])));
                    __m128 laneHigh =
                        _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<__m128i const*>(&boxHigh[axis][first])));
                    if (own) {
                        __m128 halfExtent = _mm_mul_ps(_mm_sub_ps(laneHigh, laneLow), half);
                        sum = _mm_add_ps(sum, _mm_mul_ps(halfExtent, halfExtent));
                    }
                    __m128 combinedHalf = _mm_mul_ps(
                        _mm_sub_ps(_mm_max_ps(laneHigh, rectHigh[axis]), _mm_min_ps(laneLow, rectLow[axis])), half);
                    combinedSum = _mm_add_ps(combinedSum, _mm_mul_ps(combinedHalf, combinedHalf));
                }
                if (own)
                    _mm_storeu_ps(own + first, cube(_mm_sqrt_ps(sum), unit));
                _mm_storeu_ps(combined + first, cube(_mm_sqrt_ps(combinedSum), unit));
            }
            return;
        }
#endif
        for (int lane = begin; lane < end; lane++) {
            ElemType laneLow[NumDims], laneHigh[NumDims], coverLow[NumDims], coverHigh[NumDims];
#pragma GCC unroll 8
            for (int axis = 0; axis < NumDims; axis++) {
                laneLow[axis] = boxLow[axis][lane];
                laneHigh[axis] = boxHigh[axis][lane];
                coverLow[axis] = low[axis] < laneLow[axis] ? low[axis] : laneLow[axis];
                coverHigh[axis] = high[axis] > laneHigh[axis] ? high[axis] : laneHigh[axis];
            }
            if (own)
                own[lane] = one(laneLow, laneHigh, unitSphere);
            combined[lane] = one(coverLow, coverHigh, unitSphere);
        }
    }

private:
#if defined(__SSE2__)
    // radius * radius * radius * unit, multiplied left to right as the scalar formula does.
    static __m128 cube(__m128 radius, __m128 unit) {
        return _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(radius, radius), radius), unit);
    }
#endif
};

} // namespace qvl::bricks
