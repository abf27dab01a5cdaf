// The speed devices that the bench (bench/eikonal_vs_skfmm) shows to gain
// more than 10 % on their grids:
//   - prefetch: a hint that the memory at an address will be read soon, for
//     the nodes the 3D march accepts next (some 40 % of a call on the 3D
//     contrasted grids) and those the 2D band expands next;
//   - Divider: the remainder by a fixed divisor as products by its
//     reciprocal, in the 2D band's sort (with the band's read hints, some
//     12 % of a call on a smooth grid; a 64-bit division costs some 30
//     cycles);
//   - TimeOrPlace: a node's time once accepted and, until then, its place in
//     the heap, in one 64-bit record field: the heap's moves then write the
//     records of nodes soon accepted rather than a grid-sized array (some
//     10-18 % of a call of the 2D march on contrasted grids).
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace eik_speed {

// Exact quotient and remainder of n by d for n, d < 2^32 (d > 0): the high
// half of n times the 64-bit reciprocal ceil(2^64 / d), and of the
// fraction's low bits times d for the remainder (Lemire, Kaser and Kurz,
// "Faster remainder by direct computation", 2019), with the 64 x 32-bit
// products taken in two 32-bit halves.
struct Divider {
    std::uint64_t d = 1, m = 0;
    explicit Divider(std::uint64_t d_in = 1) : d(d_in), m(~std::uint64_t(0) / d_in + 1) {}
    // The high 64 bits of the 96-bit product a b, b < 2^32.
    static std::uint64_t high(std::uint64_t a, std::uint64_t b) {
        return ((a >> 32) * b + (((a & 0xffffffffu) * b) >> 32)) >> 32;
    }
    std::uint64_t quotient(std::uint64_t n) const { return d == 1 ? n : high(m, n); }
    std::uint64_t remainder(std::uint64_t n) const { return d == 1 ? 0 : high(m * n, d); }
};

// A time, or before it is set a place: a quiet NaN (which compares false, as
// +inf does, so that a node not accepted reads as no neighbour) whose low 32
// bits hold the place.  Kept as the two 32-bit halves of its bits, in memory
// order, and read through std::bit_cast: a slot that holds a place takes a
// new one by a write of its low half alone.
struct alignas(8) TimeOrPlace {
    static_assert(std::numeric_limits<double>::is_iec559);
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    static constexpr int kLow = std::endian::native == std::endian::little ? 0 : 1;  // the low half's index
    static constexpr std::uint32_t kQuiet = 0x7ff80000u;                            // the NaN's high half
    std::uint32_t half[2];
    static TimeOrPlace of_time(double t) { return std::bit_cast<TimeOrPlace>(t); }
    static TimeOrPlace of_place(std::uint32_t p) {
        TimeOrPlace v{};
        v.half[kLow] = p;
        v.half[1 - kLow] = kQuiet;
        return v;
    }
    double time() const { return std::bit_cast<double>(*this); }
    std::uint32_t place() const { return half[kLow]; }
    // A new place, in a slot that holds one.
    void move(std::uint32_t p) { half[kLow] = p; }
};

// A read hint; an address off the arrays is harmless (it is not accessed).
inline void prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

}  // namespace eik_speed
