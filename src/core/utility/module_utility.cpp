/*
 * Works on strided grids of one to four axes: pads them, cuts windows, averages, interpolates,
 * smooths, and writes them to files, with a few checks for runs around that. Rank-generic
 * templates do the work, and the public functions bundle their per-axis arguments into arrays and
 * pass their name for messages. Cutting goes through window, which validates the range, and cut,
 * which copies with clamped indices; cut_and_pad sends that result on through pad, and smooth also
 * uses pad to get its margins. Extents are computed in 64 bits and checked before they are
 * narrowed. Errors end in kstr::fatal.
 */
#include "module_utility.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kstr_stencil.hpp"
#include "module_array.hpp"
#include "module_global.hpp"
#include "module_io.hpp"
#include "module_kstr_mpi.hpp"
#include "module_string.hpp"

namespace module_utility {

namespace {

using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::View;

[[noreturn]] void fail(const char* name, const std::string& what) { kstr::fatal(name, what); }

// Has to be asked before a 64-bit extent is cast to i4, since the cast itself would silently
// change a larger value.
bool fits_i4(i8 v) { return v >= INT32_MIN && v <= INT32_MAX; }

// ---------------------------------------------------------------------------
// Padding.
enum class Mode { none, replicate, mirror, symmetric, constant, coefficient };

// An unknown mode name is not an error: it gives none, with which pad still copies the interior
// but leaves the margin cells as they were.
Mode parse_mode(std::string_view m) {
    if (kstr::text_equal(m, "replicate")) return Mode::replicate;
    if (kstr::text_equal(m, "mirror")) return Mode::mirror;
    if (kstr::text_equal(m, "symmetric")) return Mode::symmetric;
    if (kstr::text_equal(m, "constant")) return Mode::constant;
    if (kstr::text_equal(m, "coefficient")) return Mode::coefficient;
    return Mode::none;
}

// Coefficient times element: a wrapping 32-bit product for integers, a
// 32-bit float product for floats.
inline i4 scale(i4 c, i4 v) { return static_cast<i4>(static_cast<std::uint32_t>(static_cast<i8>(c) * v)); }
inline r4 scale(r4 c, r4 v) { return c * v; }

// Pads of one line in place: b(pb + 1 .. pb + n) is the copied interior.
template <class T>
void pad_line(T* b, i8 st, i8 n, i8 pb, i8 pa, Mode mode, const T* c) {
    // Positions are 1-based and include the leading margin, so the interior starts at pb + 1. st
    // is the distance between neighbours, which lets the same routine run along any axis.
    auto at = [&](i8 i) -> T& { return b[(i - 1) * st]; };
    // k is the distance outward from the interior. For an interior 1 2 3 and pb = 2, the two cells
    // before it become 1 1 with replicate, 3 2 with mirror (the edge is not repeated) and 2 1 with
    // symmetric (the edge is repeated).
    for (i8 k = 1; k <= pb; ++k) {
        T& dst = at(pb + 1 - k);
        switch (mode) {
            case Mode::replicate: dst = at(pb + 1); break;
            case Mode::mirror: dst = at(pb + 1 + k); break;
            case Mode::symmetric: dst = at(pb + k); break;
            case Mode::constant: dst = *c; break;
            case Mode::coefficient: dst = scale(*c, at(pb + 1)); break;
            case Mode::none: return;
        }
    }
    // The trailing side reflects the other way: after 1 2 3, two cells become 3 3 with replicate,
    // 2 1 with mirror and 3 2 with symmetric. Only interior cells are read, so the two loops do
    // not depend on each other.
    for (i8 k = 1; k <= pa; ++k) {
        T& dst = at(pb + n + k);
        switch (mode) {
            case Mode::replicate: dst = at(pb + n); break;
            case Mode::mirror: dst = at(pb + n - k); break;
            case Mode::symmetric: dst = at(pb + n + 1 - k); break;
            case Mode::constant: dst = *c; break;
            case Mode::coefficient: dst = scale(*c, at(pb + n)); break;
            case Mode::none: return;
        }
    }
}

struct Axis {
    i8 n, pb, pa;
    // A negative count adds nothing to the extent, so total gives the margins alone in that case.
    i8 total() const { return pb + std::max<i8>(n, 0) + pa; }
};

// Pads of a rank-2 block in place (strides s1, s2): interior rows along axis
// 2 first, then every column along axis 1.
template <class T>
void pad_plane(T* b, i8 s1, i8 s2, const Axis& x1, const Axis& x2, Mode mode, const T* c) {
    // At this point only the interior rows hold data, so only they can be extended along axis 2.
    for (i8 i = 1; i <= x1.n; ++i) pad_line(b + (x1.pb + i - 1) * s1, s2, x2.n, x2.pb, x2.pa, mode, c);
    const i8 t2 = x2.total();
    // These columns include the margin columns just filled, which is how the corners get their
    // values. The order matters for coefficient mode: a corner is scaled once per axis, so with a
    // coefficient of 2 it holds 4 times the nearest interior corner.
    for (i8 j = 1; j <= t2; ++j) pad_line(b + (j - 1) * s2, s1, x1.n, x1.pb, x1.pa, mode, c);
}

template <class T, int R>
void check_axes(const char* name, const std::array<Axis, R>& ax, Mode mode, const T* c) {
    for (const Axis& x : ax) {
        if (x.pb < 0 || x.pa < 0) fail(name, "pad below zero");
        // An axis that gets no margin values has no lower limit on its count, so the tests below
        // are passed over for it.
        if (mode == Mode::none || (x.pb == 0 && x.pa == 0)) continue;
        // Constant margins need no source element and may surround an empty axis; the other modes
        // read the interior and need at least one element.
        if (x.n < 1 && mode != Mode::constant) fail(name, "pad of an axis without elements");
        if (x.n < 0) fail(name, "count below zero");
        // Mirror skips the edge element, so 3 elements can feed a margin of at most 2 cells,
        // whereas symmetric can feed 3. A longer margin would read past the interior.
        if (mode == Mode::mirror && (x.pb > x.n - 1 || x.pa > x.n - 1)) fail(name, "mirror pad longer than n - 1");
        if (mode == Mode::symmetric && (x.pb > x.n || x.pa > x.n)) fail(name, "symmetric pad longer than n");
        if ((mode == Mode::constant || mode == Mode::coefficient) && c == nullptr)
            fail(name, "padding coefficient missing");
    }
}

// The positions are zero-based, so all zeros gives the first element of v.
template <class T, int R>
T* element(const View<T, R>& v, const std::array<i8, R>& pos0) {
    i8 off = 0;
    for (int k = 0; k < R; ++k) off += pos0[k] * v.s[k];
    return v.p + off;
}

// b(pb + i, ...) = a(i, ...) over the leading block, skipped when a is that
// very block of b.
template <class T, int R>
void copy_into(View<const T, R> a, const std::array<i8, R>& n, View<T, R> b, const std::array<i8, R>& off) {
    // One empty axis makes the whole block empty, so nothing is copied.
    for (int k = 0; k < R; ++k)
        if (n[k] <= 0) return;
    T* dst = element<T, R>(b, off);
    // The same start and the same strides mean that the interior already lies in place, as when an
    // array is padded within its own storage.
    if (dst == a.p && a.s == b.s) return;
    // Taking the index modulo R keeps the subscript within the array for lower ranks, where the
    // conditional discards that branch anyway. Missing axes count as one pass of the loop.
    const i8 n2 = R > 1 ? n[1 % R] : 1, n3 = R > 2 ? n[2 % R] : 1;
    for (i8 k = 0; k < n3; ++k)
        for (i8 j = 0; j < n2; ++j) {
            const T* s = a.p + (R > 1 ? j * a.s[1 % R] : 0) + (R > 2 ? k * a.s[2 % R] : 0);
            T* d = dst + (R > 1 ? j * b.s[1 % R] : 0) + (R > 2 ? k * b.s[2 % R] : 0);
            // Contiguous lines are moved as bytes, and memmove allows the source and target of a
            // line to overlap. Lines with a stride on either side are copied element by element.
            if (a.s[0] == 1 && b.s[0] == 1)
                std::memmove(static_cast<void*>(d), s, static_cast<std::size_t>(n[0]) * sizeof(T));
            else
                for (i8 i = 0; i < n[0]; ++i) d[i * b.s[0]] = s[i * a.s[0]];
        }
}

// Copies the interior of a into b and then fills the margins from b itself. Checks come first: the
// axes against the mode, then the extents of both arrays, so that a refused call has written
// nothing.
template <class T, int R>
void pad(const char* name, View<const T, R> a, const std::array<Axis, R>& ax, View<T, R> b, std::string_view mstr,
         const T* c) {
    const Mode mode = parse_mode(mstr);
    check_axes<T, R>(name, ax, mode, c);
    std::array<i8, R> n{}, off{};
    // writes turns false when some padded extent is zero, and the call then returns without
    // looking at the array sizes. reads turns false when the interior is empty, as for constant
    // margins around nothing, and the extents of a are then not tested.
    bool writes = true, reads = true;
    for (int k = 0; k < R; ++k) {
        n[k] = std::max<i8>(ax[k].n, 0);
        off[k] = ax[k].pb;
        if (ax[k].total() <= 0) writes = false;
        if (n[k] == 0) reads = false;
    }
    if (!writes) return;
    for (int k = 0; k < R; ++k) {
        if (b.n[k] < ax[k].total()) fail(name, "output smaller than the padded block");
        if (reads && a.n[k] < n[k]) fail(name, "input smaller than the counts");
    }
    // Must come before the margins, because pad_line and pad_plane take their source values from
    // the interior of b and never look at a.
    copy_into<T, R>(a, n, b, off);
    if (mode == Mode::none) return;
    if constexpr (R == 1) {
        pad_line(b.p, b.s[0], n[0], ax[0].pb, ax[0].pa, mode, c);
    } else if constexpr (R == 2) {
        pad_plane(b.p, b.s[0], b.s[1], ax[0], ax[1], mode, c);
    } else {
        const Axis x1 = ax[0], x2 = ax[1], x3 = ax[2];
        // Each interior plane is first completed over axes 2 and 3.
        for (i8 i = 1; i <= x1.n; ++i) pad_plane(b.p + (x1.pb + i - 1) * b.s[0], b.s[1], b.s[2], x2, x3, mode, c);
        const i8 t2 = x2.total(), t3 = x3.total();
        // Axis 1 comes last and runs over the full padded extents of the other two axes, so edges
        // and corners are built from margins that are already filled. Using only the interior
        // extents here would leave those cells unset.
        for (i8 k = 1; k <= t3; ++k)
            for (i8 j = 1; j <= t2; ++j)
                pad_line(b.p + (j - 1) * b.s[1] + (k - 1) * b.s[2], b.s[0], x1.n, x1.pb, x1.pa, mode, c);
    }
}

// ---------------------------------------------------------------------------
// Window cutting: pads and extended extent of one axis, in 64 bits.
struct Window {
    // The window s..e is 1-based and inclusive. pb and pa tell how far it reaches past the two
    // ends of the n elements, x is the extent of the axis widened by both, and len is the number
    // of elements in the window, which is zero or less for an empty one.
    i8 n, s, e, pb, pa, x, len;
};
// For n = 10 and the window -1..12 this gives pb = 2, pa = 2, x = 14 and len = 14. For 3..12 it
// gives pb = 0, pa = 2, x = 12 and len = 10, so x and len differ as soon as the window starts
// inside.
Window window(const char* name, i4 n, i4 s, i4 e) {
    Window w{n, s, e, 0, 0, 0, 0};
    w.pb = s <= 0 ? 1 - static_cast<i8>(s) : 0;
    w.pa = e > n ? static_cast<i8>(e) - n : 0;
    w.x = w.pb + n + w.pa;
    w.len = static_cast<i8>(e) - s + 1;
    if (!fits_i4(w.pb) || !fits_i4(w.pa) || !fits_i4(w.x))
        fail(name, kstr::text("window ", s, "..", e, " of ", n, " elements: extended extent exceeds 32 bits"));
    // Cells outside are filled from the nearest end element, and an empty axis has none. A
    // non-empty window on such an axis always reaches past it, so cut_line can count on n being at
    // least 1.
    if (n < 1 && (w.pb > 0 || w.pa > 0)) fail(name, "window reaches past an axis without elements");
    return w;
}

// out(t) = a(min(max(s + t - 1, 1), n)), t = 1..len, as three runs.
template <class T>
void cut_line(const T* a, i8 as, const Window& w, T* out, i8 os) {
    // Counts the cells before element 1. For n = 5 and the window -1..7, len is 9 and the runs are
    // 2 cells of the first element, 5 copied and 2 of the last.
    const i8 before = std::clamp<i8>(1 - w.s, 0, w.len);
    // The upper limit is what the leading run has left over, so the three runs add up to len even
    // when the window lies wholly on one side. For the window 8..10 of 5 elements all 3 cells come
    // from the last element.
    const i8 after = std::clamp<i8>(w.len - (w.n - w.s + 1), 0, w.len - before);
    const i8 mid = w.len - before - after;
    const T first = a[0], last = a[(w.n - 1) * as];
    i8 t = 0;
    for (; t < before; ++t) out[t * os] = first;
    if (mid > 0) {
        const T* src = a + (w.s + before - 1) * as;
        if (as == 1 && os == 1) {
            // memcpy requires that out does not overlap the source line; the start s + before is
            // the first window position that lies inside the axis.
            std::memcpy(static_cast<void*>(out + t), src, static_cast<std::size_t>(mid) * sizeof(T));
            t += mid;
        } else {
            for (i8 i = 0; i < mid; ++i, ++t) out[t * os] = src[i * as];
        }
    }
    for (; t < w.len; ++t) out[t * os] = last;
}

// Turns the window position t into the nearest existing index: with n = 5 and s = -1, t = 1 gives
// 1, t = 4 gives 2 and t = 9 gives 5.
i8 clamp_index(const Window& w, i8 t) { return std::clamp<i8>(w.s + t - 1, 1, w.n); }

template <class T, int R>
void cut(const char* name, View<const T, R> a, const std::array<Window, R>& w, View<T, R> out) {
    // An empty window on some axis leaves out untouched and skips the extent checks below.
    for (int k = 0; k < R; ++k)
        if (w[k].len <= 0) return;
    for (int k = 0; k < R; ++k) {
        if (a.n[k] < w[k].n) fail(name, "input smaller than the counts");
        if (out.n[k] < w[k].len) fail(name, "output smaller than the window");
    }
    const i8 l2 = R > 1 ? w[1 % R].len : 1, l3 = R > 2 ? w[2 % R].len : 1;
    for (i8 t3 = 1; t3 <= l3; ++t3)
        for (i8 t2 = 1; t2 <= l2; ++t2) {
            // ao and oo are the offsets of one line in the source and the output. Axes 2 and 3
            // clamp their index line by line, and only axis 1 is handled in runs by cut_line, so
            // an outside row or plane repeats the nearest one.
            i8 ao = 0, oo = 0;
            if constexpr (R > 1) {
                ao += (clamp_index(w[1], t2) - 1) * a.s[1];
                oo += (t2 - 1) * out.s[1];
            }
            if constexpr (R > 2) {
                ao += (clamp_index(w[2], t3) - 1) * a.s[2];
                oo += (t3 - 1) * out.s[2];
            }
            cut_line(a.p + ao, a.s[0], w[0], out.p + oo, out.s[0]);
        }
}

// ---------------------------------------------------------------------------
// Cut and pad through the allocation and release members of module_array.
void create(kstr::Array<i4, 1>& a, const std::array<i4, 1>& e) { module_array::allocate_and_initial_1d_1i(a, e[0]); }
// The create and destroy overloads select the matching module_array routine by element type and
// rank, which lets cut_and_pad be written once. A new combination needs both overloads.
void create(kstr::Array<i4, 2>& a, const std::array<i4, 2>& e) {
    module_array::allocate_and_initial_2d_1i(a, e[0], e[1]);
}
void create(kstr::Array<r4, 2>& a, const std::array<i4, 2>& e) {
    module_array::allocate_and_initial_2d_1r(a, e[0], e[1]);
}
void create(kstr::Array<r4, 3>& a, const std::array<i4, 3>& e) {
    module_array::allocate_and_initial_3d_1r(a, e[0], e[1], e[2]);
}
void destroy(kstr::Array<i4, 1>& a) { module_array::deallocate_and_free_1d_1i(a); }
void destroy(kstr::Array<i4, 2>& a) { module_array::deallocate_and_free_2d_1i(a); }
void destroy(kstr::Array<r4, 2>& a) { module_array::deallocate_and_free_2d_1r(a); }
void destroy(kstr::Array<r4, 3>& a) { module_array::deallocate_and_free_3d_1r(a); }

// Cuts the window into a temporary of extents m, then copies it into out with npad replicated
// cells on each side of every axis. The margins therefore repeat the edge of the cut window, not
// the neighbouring values of a.
template <class T, int R>
void cut_and_pad(const char* name, View<const T, R> a, const std::array<i4, R>& n, const std::array<i4, R>& s,
                 const std::array<i4, R>& e, i4 npad, const std::array<i4, R>& m, kstr::Array<T, R>& out) {
    if (npad < 0) fail(name, "margin below zero");
    std::array<Window, R> w{};
    std::array<i4, R> ext{};
    std::array<Axis, R> ax{};
    for (int k = 0; k < R; ++k) {
        w[k] = window(name, n[k], s[k], e[k]);
        // The output extent is m plus both margins, so m = 10 and npad = 3 give 16.
        const i8 x = static_cast<i8>(m[k]) + 2 * static_cast<i8>(npad);
        if (!fits_i4(x)) fail(name, "padded window extent exceeds 32 bits");
        if (npad > 0 && m[k] < 1) fail(name, "margin around an empty window");
        // m may be larger than the window, but not smaller. If it is larger, cut writes only the
        // first len cells, and the trailing margin repeats cell m, not cell len.
        if (w[k].len > 0 && m[k] < w[k].len) fail(name, "window length m smaller than e - s + 1");
        ext[k] = static_cast<i4>(x);
        ax[k] = Axis{m[k], npad, npad};
    }
    // An array left over from an earlier call is released before a new one is created, and only
    // after all arguments have passed the checks.
    if (out.allocated()) out.release();
    kstr::Array<T, R> win;
    create(win, m);
    create(out, ext);
    cut<T, R>(name, a, w, win);
    pad<T, R>(name, win, ax, out, "replicate", nullptr);
    destroy(win);
}

// ---------------------------------------------------------------------------
template <int R>
r4 mean(View<const r4, R> a) {
    i8 count = 1;
    // Missing axes get extent 1 and stride 0, so one nest of four loops serves every rank from 1
    // to 4.
    std::array<i8, 4> n{1, 1, 1, 1}, s{0, 0, 0, 0};
    for (int k = 0; k < R; ++k) {
        n[k] = std::max<i8>(a.n[k], 0);
        s[k] = a.s[k];
        count *= n[k];
    }
    // The sum runs in 32-bit floats with the first axis fastest. Another order or a wider type
    // would round differently and change the last digits of the result.
    r4 sum = 0.0f;
    for (i8 l = 0; l < n[3]; ++l)
        for (i8 k = 0; k < n[2]; ++k)
            for (i8 j = 0; j < n[1]; ++j) {
                const r4* c = a.p + j * s[1] + k * s[2] + l * s[3];
                for (i8 i = 0; i < n[0]; ++i) sum = sum + c[i * s[0]];
            }
    // An array without elements divides 0 by 0 and returns NaN.
    return sum / static_cast<r4>(count);
}

// Lower neighbour (0-based) and its weight along one axis; the cell is kept
// inside the samples, so points outside are extrapolated from the edge cell.
struct Weight {
    // lo and hi are the zero-based neighbours. w belongs to lo, and the callers give hi the
    // remainder 1 - w.
    i8 lo, hi;
    r4 w;
};
Weight weight(const char* name, r4 x, r4 d, i8 n) {
    if (n < 1) fail(name, "no samples along an axis");
    const r4 q = x / d;
    const r4 kf = std::floor(q);
    // The last usable cell starts at n - 2, so that its upper neighbour exists; with a single
    // sample the start stays at 0.
    const i8 kmax = std::max<i8>(n - 2, 0);
    i8 k = 0;
    // The comparison is made in floats before the cast, because casting a float beyond the range
    // of i8 is undefined. A negative or NaN quotient keeps k at 0.
    if (kf >= 0.0f) k = kf > static_cast<r4>(kmax) ? kmax : static_cast<i8>(kf);
    // For x = 5 and d = 2 with enough samples, k is 2 and t is 0.5. For x = -2 and d = 2, k stays
    // 0 and t is -1, so lo weighs 2 and hi weighs -1, which continues the line of the first cell.
    const r4 t = (x - static_cast<r4>(k) * d) / d;
    // With one sample lo and hi are the same element, and as the weights add up to 1 the sample
    // itself comes back.
    return Weight{k, std::min<i8>(k + 1, n - 1), 1.0f - t};
}

// ---------------------------------------------------------------------------
template <int R>
void smooth(const char* name, View<const r4, R> a, const std::array<i4, R>& n, const std::array<i4, R>& len,
            View<r4, R> b, std::string_view method) {
    // Nothing to smooth on some axis: the call returns without checking the remaining arguments or
    // writing b.
    for (int k = 0; k < R; ++k)
        if (n[k] <= 0) return;
    std::array<i8, 3> h{0, 0, 0};
    std::array<Axis, R> ax{};
    std::array<i8, R> we{}, lb{};
    i8 cells = 1;
    for (int k = 0; k < R; ++k) {
        if (len[k] < 0) fail(name, "window length below zero");
        // Windows are centred, so an even length acts as the next smaller odd one: 5 gives 2 cells
        // per side, 4 gives 1, and 0, 1 and 2 all give 0, which leaves that axis unsmoothed.
        h[k] = (len[k] - 1) / 2;
        ax[k] = Axis{n[k], h[k], h[k]};
        we[k] = n[k] + 2 * h[k];
        lb[k] = 1;
        cells *= 2 * h[k] + 1;
        if (a.n[k] < n[k] || b.n[k] < n[k]) fail(name, "array smaller than the counts");
    }
    kstr::Array<r4, R> work;
    work.allocate_bounds(lb, we);
    // The padded copy lets the averaging run up to the edges without special cases. It also
    // separates input from output, which is what allows the in-place variants to pass the same
    // array as a and b.
    pad<r4, R>(name, a, ax, work, "replicate", nullptr);
    // With another method name the work array is filled and released, but b is not written.
    if (kstr::text_equal(method, "moving")) {
        const View<const r4, R> wv = work;
        const r4 c = static_cast<r4>(cells);
        std::array<i8, 3> nn{1, 1, 1}, ws{0, 0, 0}, bs{0, 0, 0};
        for (int k = 0; k < R; ++k) {
            nn[k] = n[k];
            ws[k] = wv.s[k];
            bs[k] = b.s[k];
        }
        for (i8 k = 0; k < nn[2]; ++k)
            for (i8 j = 0; j < nn[1]; ++j)
                for (i8 i = 0; i < nn[0]; ++i) {
                    // Each cell sums its window afresh, from the low corner to the high one. As
                    // work starts h cells earlier than b, the offset (i, j, k) in work is already
                    // the low corner of the window around that cell of b.
                    r4 sum = 0.0f;
                    for (i8 kk = 0; kk <= 2 * h[2]; ++kk)
                        for (i8 jj = 0; jj <= 2 * h[1]; ++jj) {
                            const r4* col = wv.p + i * ws[0] + (j + jj) * ws[1] + (k + kk) * ws[2];
                            // The step of one element relies on work being contiguous along its
                            // first axis.
                            for (i8 ii = 0; ii <= 2 * h[0]; ++ii) sum = sum + col[ii];
                        }
                    b.p[i * bs[0] + j * bs[1] + k * bs[2]] = sum / c;
                }
    }
    work.release();
}

}  // namespace

// ---------------------------------------------------------------------------
void padarray_int_1d(View<const i4, 1> a, i4 n, i4 pb, i4 pa, View<i4, 1> b, std::string_view mode, const i4* coe) {
    // coe is dereferenced only for the constant and coefficient modes; for the others it may be
    // null.
    pad<i4, 1>("padarray_int_1d", a, {Axis{n, pb, pa}}, b, mode, coe);
}
void padarray_real_1d(View<const r4, 1> a, i4 n, i4 pb, i4 pa, View<r4, 1> b, std::string_view mode, const r4* coe) {
    pad<r4, 1>("padarray_real_1d", a, {Axis{n, pb, pa}}, b, mode, coe);
}
void padarray_int_2d(View<const i4, 2> a, i4 n1, i4 p1b, i4 p1a, i4 n2, i4 p2b, i4 p2a, View<i4, 2> b,
                     std::string_view mode, const i4* coe) {
    pad<i4, 2>("padarray_int_2d", a, {Axis{n1, p1b, p1a}, Axis{n2, p2b, p2a}}, b, mode, coe);
}
void padarray_real_2d(View<const r4, 2> a, i4 n1, i4 p1b, i4 p1a, i4 n2, i4 p2b, i4 p2a, View<r4, 2> b,
                      std::string_view mode, const r4* coe) {
    pad<r4, 2>("padarray_real_2d", a, {Axis{n1, p1b, p1a}, Axis{n2, p2b, p2a}}, b, mode, coe);
}
void padarray_int_3d(View<const i4, 3> a, i4 n1, i4 p1b, i4 p1a, i4 n2, i4 p2b, i4 p2a, i4 n3, i4 p3b, i4 p3a,
                     View<i4, 3> b, std::string_view mode, const i4* coe) {
    pad<i4, 3>("padarray_int_3d", a, {Axis{n1, p1b, p1a}, Axis{n2, p2b, p2a}, Axis{n3, p3b, p3a}}, b, mode, coe);
}
void padarray_real_3d(View<const r4, 3> a, i4 n1, i4 p1b, i4 p1a, i4 n2, i4 p2b, i4 p2a, i4 n3, i4 p3b, i4 p3a,
                      View<r4, 3> b, std::string_view mode, const r4* coe) {
    pad<r4, 3>("padarray_real_3d", a, {Axis{n1, p1b, p1a}, Axis{n2, p2b, p2a}, Axis{n3, p3b, p3a}}, b, mode, coe);
}

// ---------------------------------------------------------------------------
void cut_core1(i4 n, i4 s, i4 e, i4& pb, i4& pa, i4& x) {
    // Same arithmetic as in window, but without a name or length, and it does not refuse margins
    // on an empty axis. The results are stored only after all three are known to fit, so a failing
    // call leaves the outputs alone.
    const i8 b = s <= 0 ? 1 - static_cast<i8>(s) : 0;
    const i8 f = e > n ? static_cast<i8>(e) - n : 0;
    const i8 t = b + n + f;
    if (!fits_i4(b) || !fits_i4(f) || !fits_i4(t)) fail("cut_core1", "pad or extended extent exceeds 32 bits");
    pb = static_cast<i4>(b);
    pa = static_cast<i4>(f);
    x = static_cast<i4>(t);
}

// Defines the 1-, 2- and 3-axis cutters for one element type, with the function name doubling as
// the message name. The x outputs receive the extent of the whole axis widened to cover the
// window, not the window length: n = 10 with 3..12 sets x to 12 while out receives 10 cells. They
// are set before the copy, so they are valid for an empty window too.
#define MODULE_UTILITY_CUT(T, name1, name2, name3)                                                          \
    void name1(View<const T, 1> a, i4 n, i4 s, i4 e, i4& x, View<T, 1> out) {                              \
        const Window w = window(#name1, n, s, e);                                                          \
        x = static_cast<i4>(w.x);                                                                          \
        cut<T, 1>(#name1, a, {w}, out);                                                                    \
    }                                                                                                      \
    void name2(View<const T, 2> a, i4 n1, i4 s1, i4 e1, i4& x1, i4 n2, i4 s2, i4 e2, i4& x2, View<T, 2> out) { \
        const Window w1 = window(#name2, n1, s1, e1), w2 = window(#name2, n2, s2, e2);                     \
        x1 = static_cast<i4>(w1.x);                                                                        \
        x2 = static_cast<i4>(w2.x);                                                                        \
        cut<T, 2>(#name2, a, {w1, w2}, out);                                                               \
    }                                                                                                      \
    void name3(View<const T, 3> a, i4 n1, i4 s1, i4 e1, i4& x1, i4 n2, i4 s2, i4 e2, i4& x2, i4 n3, i4 s3, \
               i4 e3, i4& x3, View<T, 3> out) {                                                            \
        const Window w1 = window(#name3, n1, s1, e1), w2 = window(#name3, n2, s2, e2),                     \
                     w3 = window(#name3, n3, s3, e3);                                                      \
        x1 = static_cast<i4>(w1.x);                                                                        \
        x2 = static_cast<i4>(w2.x);                                                                        \
        x3 = static_cast<i4>(w3.x);                                                                        \
        cut<T, 3>(#name3, a, {w1, w2, w3}, out);                                                           \
    }
MODULE_UTILITY_CUT(i4, cut_int_1d, cut_int_2d, cut_int_3d)
MODULE_UTILITY_CUT(r4, cut_real_1d, cut_real_2d, cut_real_3d)
#undef MODULE_UTILITY_CUT

// ---------------------------------------------------------------------------
void cut_and_pad_int1d(View<const i4, 1> a, i4 n, i4 s, i4 e, i4 npad, i4 m, kstr::Array<i4, 1>& out) {
    cut_and_pad<i4, 1>("cut_and_pad_int1d", a, {n}, {s}, {e}, npad, {m}, out);
}
void cut_and_pad_int2d(View<const i4, 2> a, i4 n1, i4 n2, i4 s1, i4 e1, i4 s2, i4 e2, i4 npad, i4 m1, i4 m2,
                       kstr::Array<i4, 2>& out) {
    // The public argument list runs axis by axis for the bounds, while the template wants all
    // counts, all starts and all ends together; the braces do that regrouping, so their order
    // matters.
    cut_and_pad<i4, 2>("cut_and_pad_int2d", a, {n1, n2}, {s1, s2}, {e1, e2}, npad, {m1, m2}, out);
}
void cut_and_pad_real2d(View<const r4, 2> a, i4 n1, i4 n2, i4 s1, i4 e1, i4 s2, i4 e2, i4 npad, i4 m1, i4 m2,
                        kstr::Array<r4, 2>& out) {
    cut_and_pad<r4, 2>("cut_and_pad_real2d", a, {n1, n2}, {s1, s2}, {e1, e2}, npad, {m1, m2}, out);
}
void cut_and_pad_real3d(View<const r4, 3> a, i4 n1, i4 n2, i4 n3, i4 s1, i4 e1, i4 s2, i4 e2, i4 s3, i4 e3,
                        i4 npad, i4 m1, i4 m2, i4 m3, kstr::Array<r4, 3>& out) {
    cut_and_pad<r4, 3>("cut_and_pad_real3d", a, {n1, n2, n3}, {s1, s2, s3}, {e1, e2, e3}, npad, {m1, m2, m3},
                       out);
}

// ---------------------------------------------------------------------------
r4 average_1d_real(View<const r4, 1> a) { return mean<1>(a); }
r4 average_2d_real(View<const r4, 2> a) { return mean<2>(a); }
r4 average_3d_real(View<const r4, 3> a) { return mean<3>(a); }
r4 average_4d_real(View<const r4, 4> a) { return mean<4>(a); }

r4 accurate_value_real_1d(View<const r4, 1> a, r4 x, r4 d) {
    const Weight w = weight("accurate_value_real_1d", x, d, a.n[0]);
    const r4 u = 1.0f - w.w;
    return a.p[w.lo * a.s[0]] * w.w + a.p[w.hi * a.s[0]] * u;
}
r4 accurate_value_real_2d(View<const r4, 2> a, r4 x1, r4 x2, r4 d1, r4 d2) {
    const Weight w1 = weight("accurate_value_real_2d", x1, d1, a.n[0]);
    const Weight w2 = weight("accurate_value_real_2d", x2, d2, a.n[1]);
    const r4 u1 = 1.0f - w1.w, u2 = 1.0f - w2.w;
    auto A = [&](i8 i, i8 j) { return a.p[i * a.s[0] + j * a.s[1]]; };
    // Axis 2 is interpolated first, at both neighbours on axis 1, and the two results are then
    // blended along axis 1.
    return (A(w1.lo, w2.lo) * w2.w + A(w1.lo, w2.hi) * u2) * w1.w +
           (A(w1.hi, w2.lo) * w2.w + A(w1.hi, w2.hi) * u2) * u1;
}
r4 accurate_value_real_3d(View<const r4, 3> a, r4 x1, r4 x2, r4 x3, r4 d1, r4 d2, r4 d3) {
    const Weight w1 = weight("accurate_value_real_3d", x1, d1, a.n[0]);
    const Weight w2 = weight("accurate_value_real_3d", x2, d2, a.n[1]);
    const Weight w3 = weight("accurate_value_real_3d", x3, d3, a.n[2]);
    const r4 u1 = 1.0f - w1.w, u2 = 1.0f - w2.w, u3 = 1.0f - w3.w;
    // L interpolates along axis 3 for one pair of indices; the return line then combines four such
    // values as in the two-axis case.
    auto L = [&](i8 i, i8 j) {
        const r4* c = a.p + i * a.s[0] + j * a.s[1];
        return c[w3.lo * a.s[2]] * w3.w + c[w3.hi * a.s[2]] * u3;
    };
    return (L(w1.lo, w2.lo) * w2.w + L(w1.lo, w2.hi) * u2) * w1.w +
           (L(w1.hi, w2.lo) * w2.w + L(w1.hi, w2.hi) * u2) * u1;
}

// Returns the quotient truncated towards zero, not the remainder: 7 and 3 give 2, -7 and 3 give
// -2. Dividing in 64 bits keeps -2147483648 / -1 from overflowing in the division.
i4 lmod(i4 a, i4 b) {
    if (b == 0) fail("lmod", "division by zero");
    return static_cast<i4>(static_cast<i8>(a) / b);
}
// Adds one to the truncated quotient whenever something is left over, so for positive arguments it
// rounds up: 7 and 3 give 3, 6 and 3 give 2.
i4 umod(i4 a, i4 b) {
    if (b == 0) fail("umod", "division by zero");
    const i8 q = static_cast<i8>(a) / b;
    const i8 r = a - q * b;
    return static_cast<i4>(r != 0 ? q + 1 : q);
}

// ---------------------------------------------------------------------------
void smooth_real_1d_v1(View<const r4, 1> a, i4 n, i4 len, View<r4, 1> b, std::string_view method) {
    smooth<1>("smooth_real_1d_v1", a, {n}, {len}, b, method);
}
void smooth_real_1d_v2(View<r4, 1> a, i4 n, i4 len, std::string_view method) {
    smooth<1>("smooth_real_1d_v2", a, {n}, {len}, a, method);
}
void smooth_real_2d_v1(View<const r4, 2> a, i4 n1, i4 n2, i4 len1, i4 len2, View<r4, 2> b, std::string_view method) {
    smooth<2>("smooth_real_2d_v1", a, {n1, n2}, {len1, len2}, b, method);
}
void smooth_real_2d_v2(View<r4, 2> a, i4 n1, i4 n2, i4 len1, i4 len2, std::string_view method) {
    smooth<2>("smooth_real_2d_v2", a, {n1, n2}, {len1, len2}, a, method);
}
void smooth_real_3d_v1(View<const r4, 3> a, i4 n1, i4 n2, i4 n3, i4 len1, i4 len2, i4 len3, View<r4, 3> b,
                       std::string_view method) {
    smooth<3>("smooth_real_3d_v1", a, {n1, n2, n3}, {len1, len2, len3}, b, method);
}
void smooth_real_3d_v2(View<r4, 3> a, i4 n1, i4 n2, i4 n3, i4 len1, i4 len2, i4 len3, std::string_view method) {
    smooth<3>("smooth_real_3d_v2", a, {n1, n2, n3}, {len1, len2, len3}, a, method);
}

}  // namespace module_utility

namespace module_utility {

namespace {

using kstr::i8;

// Writes the cells lo+1 .. lo+m of every axis of p, first axis fastest, as one
// headerless record; the file is created or replaced.
template <int R>
void write_block(const std::string& name, const kstr::View<const r4, R>& p, const std::array<i8, R>& lo,
                 const std::array<i8, R>& m) {
    // The extents are tested before the file is opened, because opening with "wb" empties an
    // existing file and a refused call should not cost the old contents.
    for (int k = 0; k < R; ++k)
        if (m[k] > 0 && lo[k] + m[k] > p.n[k])
            kstr::fatal(kstr::text("snapshot ", name), "the grid holds ", p.n[k], " cells on axis ", k + 1,
                        ", the snapshot asks for ", lo[k] + m[k]);
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) kstr::fatal(kstr::text("snapshot ", name), "cannot open the file for writing");
    bool ok = true;
    i8 total = 1;
    for (int k = 0; k < R; ++k) total *= std::max<i8>(m[k], 0);
    // A block without cells still creates the file, with length zero. The guard also protects the
    // division by n1 below.
    if (total > 0) {
        const i8 n1 = m[0];
        // Each column is gathered here first, so that a grid with a stride along axis 1 is still
        // written as contiguous values.
        std::vector<r4> column(static_cast<std::size_t>(n1));
        // Columns of the block in column-major order of axes 2 .. R.
        const i8 ncol = total / n1;
        for (i8 c = 0; c < ncol && ok; ++c) {
            // Splits the running column number c into one index per remaining axis, the lower axis
            // changing fastest. With 4 cells on axis 2 and c = 5, the index on axis 2 is 5 % 4 = 1
            // and the index on axis 3 is 5 / 4 = 1.
            i8 off = lo[0] * p.s[0];
            i8 rest = c;
            for (int k = 1; k < R; ++k) {
                off += (lo[k] + rest % m[k]) * p.s[k];
                rest /= m[k];
            }
            const r4* src = p.p + off;
            for (i8 i = 0; i < n1; ++i) column[i] = src[i * p.s[0]];
            ok = std::fwrite(column.data(), sizeof(r4), column.size(), f) == column.size();
        }
    }
    // Buffered data may reach the disk only at the close, so a failure here counts as a failed
    // write. The file is closed even after an earlier error.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) kstr::fatal(kstr::text("snapshot ", name), "cannot write the file");
}

}  // namespace

std::string snapshot_name(std::string_view prefix, i4 step) {
    // The prefix ends at its first blank; when there is none, find returns npos and the minimum
    // picks the full length. A prefix that starts with a blank therefore gives an empty one,
    // unlike in numbered_name, which skips leading blanks.
    std::string name(prefix.substr(0, std::min(prefix.find(' '), prefix.size())));
    if (step >= 0) name += std::to_string(step);
    name += ".bin";
    if (name.size() > 400) name.resize(400);
    return name;
}

void snapshot2d_wi_bc(std::string_view prefix, kstr::View<const r4, 2> p, i4 step, i4 n1, i4 n2) {
    write_block<2>(snapshot_name(prefix, step), p, {0, 0}, {n1, n2});
}

// Drops a frame of nb cells on every side: n1 = 100 and nb = 20 write the cells 21..80, 60 in all.
// A frame that uses up an axis gives extent 0 and hence an empty file.
void snapshot2d_wo_bc(std::string_view prefix, kstr::View<const r4, 2> p, i4 step, i4 n1, i4 n2, i4 nb) {
    const i8 b = std::max(nb, 0);
    write_block<2>(snapshot_name(prefix, step), p, {b, b},
                   {std::max<i8>(0, n1 - 2 * i8(nb)), std::max<i8>(0, n2 - 2 * i8(nb))});
}

void snapshot3d_wi_bc(std::string_view prefix, kstr::View<const r4, 3> p, i4 step, i4 n1, i4 n2, i4 n3) {
    write_block<3>(snapshot_name(prefix, step), p, {0, 0, 0}, {n1, n2, n3});
}

void snapshot3d_wo_bc(std::string_view prefix, kstr::View<const r4, 3> p, i4 step, i4 n1, i4 n2, i4 n3, i4 nb) {
    const i8 b = std::max(nb, 0);
    write_block<3>(snapshot_name(prefix, step), p, {b, b, b},
                   {std::max<i8>(0, n1 - 2 * i8(nb)), std::max<i8>(0, n2 - 2 * i8(nb)),
                    std::max<i8>(0, n3 - 2 * i8(nb))});
}

}  // namespace module_utility

// Per-gather image and illumination files.

namespace module_utility {

using kstr::i4;
using kstr::lg;
using kstr::r4;
using kstr::str400;
using kstr::View;

namespace {

// prefix + id + "_ix_" + ix1 + "_" + ix2, each stage built by filename from the last.
str400 name_2d(std::string_view prefix, i4 id, i4 ix1, i4 ix2, std::string_view tail) {
    str400 s = module_string::filename(prefix, id, "_ix_");
    s = module_string::filename(s.view(), ix1, "_");
    return module_string::filename(s.view(), ix2, tail);
}

// Extends the two-axis name: prefix "img_", id 7, and the ranges 10, 200 and 5, 90 give
// "img_7_ix_10_200_iy_5_iy_90.bin". Each stage passes through filename, which leaves out a
// negative number.
str400 name_3d(std::string_view prefix, i4 id, i4 ix1, i4 ix2, i4 iy1, i4 iy2) {
    str400 s = name_2d(prefix, id, ix1, ix2, "_iy_");
    s = module_string::filename(s.view(), iy1, "_iy_");
    return module_string::filename(s.view(), iy2, ".bin");
}

}  // namespace

void output_illum_2d(lg isillum, lg issaveillum, std::string_view prefix, i4 id, View<const r4, 2> illum, i4 ix1,
                     i4 ix2, i4 e1, i4 e2) {
    if (!(isillum && issaveillum)) return;
    module_io::write_binfile_r4_2d(name_2d(prefix, id, ix1, ix2, ".bin"), illum, e1, e2);
}

// The two unnamed parameters are the ix range, which this name does not contain: only prefix and
// id tell the files apart, so two calls with the same id write to the same name. The three-axis
// version does put its ranges into the name.
void output_prestack_image_2d(lg isprestack, std::string_view prefix, i4 id, View<const r4, 2> image, i4, i4, i4 e1,
                              i4 e2) {
    if (!isprestack) return;
    module_io::write_binfile_r4_2d(module_string::filename(prefix, id, ".bin"), image, e1, e2);
}

void output_illum_3d(lg isillum, lg issaveillum, std::string_view prefix, i4 id, View<const r4, 3> illum, i4 ix1,
                     i4 ix2, i4 iy1, i4 iy2, i4 e1, i4 e2, i4 e3) {
    if (!(isillum && issaveillum)) return;
    module_io::write_binfile_r4_3d(name_3d(prefix, id, ix1, ix2, iy1, iy2), illum, e1, e2, e3);
}

void output_prestack_image_3d(lg isprestack, std::string_view prefix, i4 id, View<const r4, 3> image, i4 ix1, i4 ix2,
                              i4 iy1, i4 iy2, i4 e1, i4 e2, i4 e3) {
    if (!isprestack) return;
    module_io::write_binfile_r4_3d(name_3d(prefix, id, ix1, ix2, iy1, iy2), image, e1, e2, e3);
}

// Takes over the open log: it appends the closing lines and closes the stream, so the caller must
// not use log afterwards. The clock is read before the date and time are formatted.
void log_end(std::FILE* log, std::string_view name) {
    module_global::read_clock();
    const std::string text = module_kstr_mpi::free_form("Date ", module_global::date) + "\n" +
                             module_kstr_mpi::free_form("Time ", module_global::time_now) + "\n" +
                             module_kstr_mpi::free_form("All finished!") + "\n";
    const bool wrote = std::fwrite(text.data(), 1, text.size(), log) == text.size();
    // The close is attempted even when the write came up short, and its result counts because
    // buffered text may fail only then.
    const bool closed = std::fclose(log) == 0;
    if (!wrote || !closed) kstr::fatal(kstr::text("ERROR: cannot write run log ", name));
}

}  // namespace module_utility

namespace module_utility {

// Adds up the absolute stencil coefficients, so that opposite signs cannot cancel, and returns 2 /
// sqrt(sum): a sum of 16 would give 0.5. An order with half width 0 returns 0.0 before any
// coefficient is read, so callers have to treat 0.0 as no limit available.
double courant_limit_2d(kstr::i4 fd_order) {
    namespace st = kstr::stencil;
    const int m = st::half_width(fd_order);
    if (m == 0) return 0.0;
    double s = std::fabs(static_cast<double>(st::c1t2(fd_order)));
    for (int k = 0; k < m; ++k) s += 4.0 * std::fabs(static_cast<double>(st::lap_coef[m][k]));
    return 2.0 / std::sqrt(s);
}

// Scans column by column, so "first" means the lowest column and then the lowest row in it. row
// and col are 1-based and are set only when the result is true.
bool first_bad_cell_2d(View<const r4, 2> a, i4 n1, i4 n2, bool positive, i4& row, i4& col) {
    if (a.size(1) < n1 || a.size(2) < n2)
        fail("first_bad_cell_2d", kstr::text("the grid is smaller than ", n1, " by ", n2));
    for (i4 j = 1; j <= n2; ++j)
        for (i4 i = 1; i <= n1; ++i) {
            const r4 v = a(i, j);
            // With positive set, zero counts as bad as well as negative values; NaN and infinities
            // are bad in either case.
            if (!std::isfinite(v) || (positive && !(v > 0.0f))) {
                row = i;
                col = j;
                return true;
            }
        }
    return false;
}

void require_output_directory(std::string_view key, std::string_view name) {
    namespace fs = std::filesystem;
    const std::string file = module_io::trimmed_name(name);
    fs::path dir = fs::path(file).parent_path();
    // A bare file name has no parent path and refers to the current directory.
    if (dir.empty()) dir = ".";
    const std::string where = std::string(key) + "=" + file + ": the directory " + dir.string();
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined gives false
    // and ends in the same message as a missing directory.
    if (!fs::is_directory(dir, ec))
        kstr::fatal(kstr::text("ERROR: ", where, " does not exist; create it or name an existing directory"));
    // Creating a real file is the test, since it also covers causes that permission bits do not
    // show, such as a read-only file system. The process id keeps processes on one machine from
    // using the same probe name.
    const fs::path probe = dir / (".kstr_probe_" + std::to_string(::getpid()));
    int fd;
    // O_EXCL makes the open fail if the name already exists, so the unlink below removes only a
    // file created here. An open interrupted by a signal is tried again.
    do { fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        kstr::fatal(kstr::text("ERROR: ", where, " does not accept new files (", std::strerror(errno),
                               "); name a writable directory"));
    ::close(fd);
    ::unlink(probe.c_str());
}

// Writes under a temporary name and renames at the end, so a reader of the target name does not
// meet a half-written file. The temporary lies in the same directory, because rename cannot move a
// file to another file system.
void write_binfile_r4_2d_renamed(std::string_view name, View<const r4, 2> a, i4 n1, i4 n2) {
    const std::string target = module_io::trimmed_name(name);
    const std::string temp = target + ".partial";
    module_io::write_binfile_r4_2d(temp, a, n1, n2);
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        // errno is saved at once, since the removal of the temporary file may overwrite it before
        // the message is built.
        const int e = errno;
        std::remove(temp.c_str());
        kstr::fatal(kstr::text("ERROR: cannot rename file ", temp, " to ", target, ": ", std::strerror(e)));
    }
}

}  // namespace module_utility
