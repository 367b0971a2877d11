// The vector fills. Built without FMA contraction and without fast-math, so
// that x = i * step + phase and cos(x) * a + 127 round exactly as in Sample.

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
// give the low 8 bits.
double Tolerance(double a) {
    return (std::fabs(a) + 128.0) * 0x1p-30;
}

// Stores one vector's bytes from its truncated lanes, or from Sample where
// redo has the lane's bit.
template <std::size_t N>
void StoreLanes(std::span<unsigned char> block, std::size_t i, const std::array<std::int32_t, N>& t,
                unsigned redo, double step, double phase, double amplitude) {
    for (std::size_t k = 0; k < N; ++k) {
        const std::size_t j = i + 2 * k;
        Store(block, j,
              (redo >> k) & 1 ? Sample(j, step, phase, amplitude)
                              : static_cast<unsigned char>(t[k] & kSampleMask));
    }
}

} // namespace

__attribute__((target("avx2"))) void Avx2(std::span<unsigned char> block, std::size_t first,
                                          double step, double phase, double amplitude) {
    const __m256d vstep = _mm256_set1_pd(step);
    const __m256d vphase = _mm256_set1_pd(phase);
    const __m256d va = _mm256_set1_pd(amplitude);
    const __m256d centre = _mm256_set1_pd(kCentre);
    const __m256d tolerance = _mm256_set1_pd(Tolerance(amplitude));
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFF'FFFF'FFFF'FFFF));
    const __m256d advance = _mm256_set1_pd(8.0);
    const auto at = [first](std::size_t k) { return static_cast<double>(first + 2 * k); };
    __m256d index = _mm256_setr_pd(at(0), at(1), at(2), at(3));
    std::size_t i = first;
    for (; i + 6 < block.size(); i += 8) {
        const __m256d x = _mm256_add_pd(_mm256_mul_pd(index, vstep), vphase);
        index = _mm256_add_pd(index, advance);
        const __m256d y = _mm256_add_pd(_mm256_mul_pd(_ZGVdN4v_cos(x), va), centre);
        const __m256d nearest = _mm256_round_pd(y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256d off = _mm256_and_pd(_mm256_sub_pd(y, nearest), magnitude);
        // Unordered: NaN goes to Sample too.
        const auto redo =
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(off, tolerance, _CMP_NGE_UQ)));
        alignas(16) std::array<std::int32_t, 4> t;
        _mm_store_si128(reinterpret_cast<__m128i*>(t.data()), _mm256_cvttpd_epi32(y));
        StoreLanes(block, i, t, redo, step, phase, amplitude);
    }
    for (; i < block.size(); i += 2)
        Store(block, i, Sample(i, step, phase, amplitude));
}

__attribute__((target("avx512f"))) void Avx512(std::span<unsigned char> block, std::size_t first,
                                               double step, double phase, double amplitude) {
    const __m512d vstep = _mm512_set1_pd(step);
    const __m512d vphase = _mm512_set1_pd(phase);
    const __m512d va = _mm512_set1_pd(amplitude);
    const __m512d centre = _mm512_set1_pd(kCentre);
    const __m512d tolerance = _mm512_set1_pd(Tolerance(amplitude));
    const __m512d advance = _mm512_set1_pd(16.0);
    constexpr __mmask8 kAll = 0xFF;
    const auto at = [first](std::size_t k) { return static_cast<double>(first + 2 * k); };
    __m512d index = _mm512_setr_pd(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
    std::size_t i = first;
    for (; i + 14 < block.size(); i += 16) {
        const __m512d x = _mm512_add_pd(_mm512_mul_pd(index, vstep), vphase);
        index = _mm512_add_pd(index, advance);
        const __m512d y = _mm512_add_pd(_mm512_mul_pd(_ZGVeN8v_cos(x), va), centre);
        // The zero-masked forms: GCC 12 warns of the plain ones' undefined source.
        const __m512d nearest =
            _mm512_maskz_roundscale_pd(kAll, y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m512d off = _mm512_abs_pd(_mm512_sub_pd(y, nearest));
        // Unordered: NaN goes to Sample too.
        const __mmask8 redo = _mm512_cmp_pd_mask(off, tolerance, _CMP_NGE_UQ);
        alignas(32) std::array<std::int32_t, 8> t;
        _mm256_store_si256(reinterpret_cast<__m256i*>(t.data()),
                           _mm512_maskz_cvttpd_epi32(kAll, y));
        StoreLanes(block, i, t, redo, step, phase, amplitude);
    }
    for (; i < block.size(); i += 2)
        Store(block, i, Sample(i, step, phase, amplitude));
}

} // namespace pellitra::fill
