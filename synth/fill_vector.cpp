// The vector fills. Built without FMA contraction and without fast-math, so
// that x = i * step + phase, cos(x) * a + 127 and (cos(x) * a) * 256 round
// exactly as in Sample and Sample16. A precise fill rounds to nearest where
// the design's truncates: the same margin then lies about each half.

#include "synth/fill.h"

#include <immintrin.h>

#include <array>
#include <cstdint>

// glibc's vector cosines (libmvec), four and eight lanes.
extern "C" __attribute__((target("avx2"))) __m256d _ZGVdN4v_cos(__m256d);
extern "C" __attribute__((target("avx512f"))) __m512d _ZGVeN8v_cos(__m512d);

namespace pellitra::fill {

namespace {

// How near a whole number y = cos(x) * a + 127 may lie before the vector
// result is replaced by Sample's. libmvec's cosines are within 4 ulp (glibc's
// libmvec page: tested to a 4-ulp maximum relative error), glibc's scalar cos
// within 1 ulp (the glibc manual's "Known Maximum Errors in Math Functions").
// Both results are below 2 in size (the vector one can lie just outside
// [-1, 1]), so their ulp is at most 2^-52 and they differ by at most
// 5 * 2^-52. The product and the sum each round by at most one ulp of their
// size, so the two y differ by less than (|a| + 127) * 2^-49. Truncation is
// constant between two whole numbers: a y farther than that from any whole
// number truncates as Sample's does. The margin taken is 2^19 times that,
// since the 4 ulp were sampled, not proven; it still sends fewer than one
// byte in a million to Sample. It passes 1/2, sending every byte there,
// before |y| could reach 2^31, where the 32-bit conversion would no longer
// give the low 8 bits. The 16-bit z = (cos(x) * a) * 256 scales the product
// exactly, and its size bound with it: the same argument holds for z.
double Tolerance(double a) {
    return (std::fabs(a) + 128.0) * 0x1p-30;
}
double Tolerance16(double a) {
    return (std::fabs(a) + 1.0) * kScale16 * 0x1p-30;
}

// Stores one vector's samples from its truncated lanes, or from the formula
// where redo has the lane's bit.
template <class T, std::size_t N, class Formula>
void StoreLanes(std::span<T> block, std::size_t i, const std::array<std::int32_t, N>& t,
                unsigned redo, Formula formula) {
    if (redo == 0) {
        for (std::size_t k = 0; k < N; ++k)
            Store(block, i + 2 * k, LowBits<T>(t[k]));
        return;
    }
    for (std::size_t k = 0; k < N; ++k) {
        const std::size_t j = i + 2 * k;
        Store(block, j, (redo >> k) & 1 ? formula(j) : LowBits<T>(t[k]));
    }
}

// The lanes of v that lie within tolerance of a whole number, or are NaN.
__attribute__((target("avx2"))) unsigned NearWhole(__m256d v, __m256d tolerance) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFF'FFFF'FFFF'FFFF));
    const __m256d nearest = _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d off = _mm256_and_pd(_mm256_sub_pd(v, nearest), magnitude);
    // Unordered: NaN goes to the formula too.
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(off, tolerance, _CMP_NGE_UQ)));
}

// The lanes of v that lie within tolerance of a half, or are NaN: where
// rounding to nearest changes, and where the vector's ties to even and the
// formula's ties away from zero differ.
__attribute__((target("avx2"))) unsigned NearHalf(__m256d v, __m256d tolerance) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFF'FFFF'FFFF'FFFF));
    const __m256d nearest = _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d off = _mm256_and_pd(_mm256_sub_pd(v, nearest), magnitude);
    const __m256d fromHalf = _mm256_and_pd(_mm256_sub_pd(off, _mm256_set1_pd(0.5)), magnitude);
    return static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_cmp_pd(fromHalf, tolerance, _CMP_NGE_UQ)));
}

__attribute__((target("avx2"))) std::array<std::int32_t, 4> Truncate(__m256d v) {
    alignas(16) std::array<std::int32_t, 4> t;
    _mm_store_si128(reinterpret_cast<__m128i*>(t.data()), _mm256_cvttpd_epi32(v));
    return t;
}

// The lanes' levels as the tone stores them, and the lanes to take from the
// formula instead.
__attribute__((target("avx2"))) std::array<std::int32_t, 4> Levels(__m256d v, bool nearest) {
    return Truncate(nearest ? _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)
                            : v);
}
__attribute__((target("avx2"))) unsigned Doubtful(__m256d v, __m256d tolerance, bool nearest) {
    return nearest ? NearHalf(v, tolerance) : NearWhole(v, tolerance);
}

// The zero-masked forms: GCC 12 warns of the plain ones' undefined source.
constexpr __mmask8 kAll = 0xFF;

__attribute__((target("avx512f"))) unsigned NearWhole(__m512d v, __m512d tolerance) {
    const __m512d nearest =
        _mm512_maskz_roundscale_pd(kAll, v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512d off = _mm512_abs_pd(_mm512_sub_pd(v, nearest));
    // Unordered: NaN goes to the formula too.
    return _mm512_cmp_pd_mask(off, tolerance, _CMP_NGE_UQ);
}

__attribute__((target("avx512f"))) unsigned NearHalf(__m512d v, __m512d tolerance) {
    const __m512d nearest =
        _mm512_maskz_roundscale_pd(kAll, v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512d off = _mm512_abs_pd(_mm512_sub_pd(v, nearest));
    const __m512d fromHalf = _mm512_abs_pd(_mm512_sub_pd(off, _mm512_set1_pd(0.5)));
    return _mm512_cmp_pd_mask(fromHalf, tolerance, _CMP_NGE_UQ);
}

__attribute__((target("avx512f"))) std::array<std::int32_t, 8> Truncate(__m512d v) {
    alignas(32) std::array<std::int32_t, 8> t;
    _mm256_store_si256(reinterpret_cast<__m256i*>(t.data()), _mm512_maskz_cvttpd_epi32(kAll, v));
    return t;
}

__attribute__((target("avx512f"))) std::array<std::int32_t, 8> Levels(__m512d v, bool nearest) {
    return Truncate(
        nearest ? _mm512_maskz_roundscale_pd(kAll, v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)
                : v);
}
__attribute__((target("avx512f"))) unsigned Doubtful(__m512d v, __m512d tolerance, bool nearest) {
    return nearest ? NearHalf(v, tolerance) : NearWhole(v, tolerance);
}

// The samples from i on that make no whole vector, by the formula.
void FillTail(std::span<unsigned char> block, std::span<std::int16_t> block16, std::size_t i,
              const Tone& tone) {
    for (; i < block.size(); i += 2) {
        Store(block, i, Sample(i, tone));
        if (!block16.empty())
            Store(block16, i, Sample16(i, tone));
    }
}

} // namespace

__attribute__((target("avx2"))) void Avx2(std::span<unsigned char> block,
                                          std::span<std::int16_t> block16, std::size_t first,
                                          const Tone& tone) {
    const double amplitude = tone.amplitude;
    const __m256d vstep = _mm256_set1_pd(tone.step);
    const __m256d vphase = _mm256_set1_pd(tone.phase);
    const __m256d va = _mm256_set1_pd(amplitude);
    const __m256d centre = _mm256_set1_pd(kCentre);
    const __m256d scale = _mm256_set1_pd(kScale16);
    const __m256d tolerance = _mm256_set1_pd(Tolerance(amplitude));
    const __m256d tolerance16 = _mm256_set1_pd(Tolerance16(amplitude));
    const __m256d advance = _mm256_set1_pd(8.0);
    const auto at = [&](std::size_t k) { return static_cast<double>(first + 2 * k - tone.origin); };
    const auto sample = [&](std::size_t j) { return Sample(j, tone); };
    const auto sample16 = [&](std::size_t j) { return Sample16(j, tone); };
    __m256d index = _mm256_setr_pd(at(0), at(1), at(2), at(3));
    std::size_t i = first;
    for (; i + 6 < block.size(); i += 8) {
        const __m256d x = _mm256_add_pd(_mm256_mul_pd(index, vstep), vphase);
        index = _mm256_add_pd(index, advance);
        const __m256d product = _mm256_mul_pd(_ZGVdN4v_cos(x), va);
        const __m256d y = _mm256_add_pd(product, centre);
        StoreLanes(block, i, Levels(y, tone.nearest), Doubtful(y, tolerance, tone.nearest), sample);
        if (!block16.empty()) {
            const __m256d z = _mm256_mul_pd(product, scale);
            StoreLanes(block16, i, Levels(z, tone.nearest), Doubtful(z, tolerance16, tone.nearest),
                       sample16);
        }
    }
    FillTail(block, block16, i, tone);
}

__attribute__((target("avx512f"))) void Avx512(std::span<unsigned char> block,
                                               std::span<std::int16_t> block16, std::size_t first,
                                               const Tone& tone) {
    const double amplitude = tone.amplitude;
    const __m512d vstep = _mm512_set1_pd(tone.step);
    const __m512d vphase = _mm512_set1_pd(tone.phase);
    const __m512d va = _mm512_set1_pd(amplitude);
    const __m512d centre = _mm512_set1_pd(kCentre);
    const __m512d scale = _mm512_set1_pd(kScale16);
    const __m512d tolerance = _mm512_set1_pd(Tolerance(amplitude));
    const __m512d tolerance16 = _mm512_set1_pd(Tolerance16(amplitude));
    const __m512d advance = _mm512_set1_pd(16.0);
    const auto at = [&](std::size_t k) { return static_cast<double>(first + 2 * k - tone.origin); };
    const auto sample = [&](std::size_t j) { return Sample(j, tone); };
    const auto sample16 = [&](std::size_t j) { return Sample16(j, tone); };
    __m512d index = _mm512_setr_pd(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
    std::size_t i = first;
    for (; i + 14 < block.size(); i += 16) {
        const __m512d x = _mm512_add_pd(_mm512_mul_pd(index, vstep), vphase);
        index = _mm512_add_pd(index, advance);
        const __m512d product = _mm512_mul_pd(_ZGVeN8v_cos(x), va);
        const __m512d y = _mm512_add_pd(product, centre);
        StoreLanes(block, i, Levels(y, tone.nearest), Doubtful(y, tolerance, tone.nearest), sample);
        if (!block16.empty()) {
            const __m512d z = _mm512_mul_pd(product, scale);
            StoreLanes(block16, i, Levels(z, tone.nearest), Doubtful(z, tolerance16, tone.nearest),
                       sample16);
        }
    }
    FillTail(block, block16, i, tone);
}

} // namespace pellitra::fill
