/*
 * Allocates, clears, copies, sorts and reorders column-major arrays of rank one to four whose
 * subscripts start at 1. The public functions near the end are mostly stamped out by X macros from
 * lists in the header, and each forwards to a template in the unnamed namespace, passing its own
 * name for error messages. Those templates clamp or compare extents first, then move data either
 * as one block or column by column through strides. Nothing is remembered between calls: the
 * memory tally lives in the caller's counter, and a failed check ends in kstr::fatal, which must
 * not return.
 */
#include "module_array.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>

namespace module_array {

namespace {

using kstr::c8;
using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::r8;
using kstr::View;

[[noreturn]] void fail(const char* name, const std::string& what) { kstr::fatal(name, what); }

// ---------------------------------------------------------------------------
// Memory counter units: 2^22 four-byte elements.
constexpr i8 kUnit = 4194304;
// Whole units only, so small arrays count as 0. The place of the division matters: for 6291456
// elements (1.5 units) r8 gives 2 * 1 = 2, c8 gives 12582912 / 4194304 = 3, and the other types
// give 1. Allocation and release both call this, so the same size adds and subtracts the same
// amount.
template <class T>
i8 share(i8 count) {
    if constexpr (std::is_same_v<T, r8>) return 2 * (count / kUnit);
    else if constexpr (std::is_same_v<T, c8>) return (2 * count) / kUnit;
    else return count / kUnit;
}

// All arrays of the group share one shape, so the size is computed and checked once, after every
// array has been reset and before the first is allocated.
template <class T, int R, class... A>
void allocate_group(const char* name, const std::array<i4, R>& ext, i8* mem, A&... a) {
    (a.reset(), ...);
    std::array<i8, R> e{};
    std::array<i8, R> lb{};
    i8 count = 1;
    for (int k = 0; k < R; ++k) {
        e[k] = std::max<i8>(ext[k], 0);
        lb[k] = 1;
        // Extents are 32-bit, so two of them always fit in 64 bits; from the third axis on the
        // product can overflow. A zero extent makes the count 0, which is accepted.
        if (__builtin_mul_overflow(count, e[k], &count)) fail(name, "allocation failed: size overflow");
    }
    i8 bytes = 0;
    // The element count may fit while the byte count does not, hence a second check with the
    // element size.
    if (__builtin_mul_overflow(count, static_cast<i8>(sizeof(T)), &bytes))
        fail(name, "allocation failed: size overflow");
    auto one = [&](kstr::Array<T, R>& x) {
        x.allocate_bounds(lb, e);
        if (mem) *mem += share<T>(x.size());
    };
    (one(a), ...);
}

// Arrays are handled left to right, so when one is found unallocated those before it have already
// been released and subtracted. pos exists to name the culprit in the message.
template <class T, int R, class... A>
void release_group(const char* name, i8* mem, A&... a) {
    int pos = 0;
    auto one = [&](kstr::Array<T, R>& x) {
        ++pos;
        if (!x.allocated())
            fail(name, kstr::text("allocatable array ", pos, " of the group is not allocated"));
        // The size has to be read while the array is still allocated, so the counter is lowered
        // before release.
        if (mem) *mem -= share<T>(x.size());
        x.release();
    };
    (one(a), ...);
}

// ---------------------------------------------------------------------------
// Column walks: f(j, k, l) for every column (0-based subscripts of axes 2..4).
template <int R, class F>
void for_columns(const std::array<i8, R>& n, F&& f) {
    // Missing axes count as one pass, so rank 1 calls f once with (0, 0, 0). The % R keeps the
    // constant subscript in bounds for ranks where that branch is compiled but not chosen.
    const i8 n2 = R > 1 ? n[1 % R] : 1, n3 = R > 2 ? n[2 % R] : 1, n4 = R > 3 ? n[3 % R] : 1;
    for (i8 l = 0; l < n4; ++l)
        for (i8 k = 0; k < n3; ++k)
            for (i8 j = 0; j < n2; ++j) f(j, k, l);
}
// Address of the first element of a column. Strides are in elements, not bytes, because they are
// added to a T pointer; the stride of axis 1 is left to the caller's inner loop.
template <class T, int R>
T* column(const View<T, R>& v, i8 j, i8 k, i8 l) {
    i8 off = 0;
    if constexpr (R > 1) off += j * v.s[1];
    if constexpr (R > 2) off += k * v.s[2];
    if constexpr (R > 3) off += l * v.s[3];
    return v.p + off;
}
// One axis without elements is enough to make the whole view empty.
template <class T, int R>
bool empty(const View<T, R>& v) {
    for (int k = 0; k < R; ++k)
        if (v.n[k] <= 0) return true;
    return false;
}
// N is deduced separately from R because std::array takes its size as size_t while R is an int.
template <class T, int R, std::size_t N>
bool covers(const View<T, R>& v, const std::array<i8, N>& n) {
    for (int k = 0; k < R; ++k)
        if (v.n[k] < n[k]) return false;
    return true;
}

template <class T, int R>
void zero_view(View<T, R> v) {
    if (empty(v)) return;
    if (v.contiguous()) {
        std::memset(static_cast<void*>(v.p), 0, static_cast<std::size_t>(v.size()) * sizeof(T));
        return;
    }
    // A section with gaps must leave the elements between its columns alone. For a 3 x 2 section
    // of an array with 5 rows, the strides are 1 and 5, so three elements are cleared at offset 0
    // and three at offset 5.
    for_columns<R>(v.n, [&](i8 j, i8 k, i8 l) {
        T* c = column(v, j, k, l);
        if (v.s[0] == 1) std::memset(static_cast<void*>(c), 0, static_cast<std::size_t>(v.n[0]) * sizeof(T));
        else
            for (i8 i = 0; i < v.n[0]; ++i) c[i * v.s[0]] = T{};
    });
}

// dst = leading block of src of dst's extents, column-major order.
template <class T, int R>
void copy_block(View<const T, R> src, View<T, R> dst) {
    // src must reach at least dst's extents on every axis; that is not tested here, and copy_pair
    // does it beforehand. The two must not overlap either, since memcpy is used.
    if (empty(dst)) return;
    // Equal extents are required as well as contiguity: taking 3 x 2 from a 5 x 2 source, the
    // second column starts at offset 5 in the source but at offset 3 in the destination.
    if (src.n == dst.n && src.contiguous() && dst.contiguous()) {
        std::memcpy(static_cast<void*>(dst.p), src.p, static_cast<std::size_t>(dst.size()) * sizeof(T));
        return;
    }
    for_columns<R>(dst.n, [&](i8 j, i8 k, i8 l) {
        const T* a = column(src, j, k, l);
        T* b = column(dst, j, k, l);
        if (src.s[0] == 1 && dst.s[0] == 1)
            std::memcpy(static_cast<void*>(b), a, static_cast<std::size_t>(dst.n[0]) * sizeof(T));
        else
            for (i8 i = 0; i < dst.n[0]; ++i) b[i * dst.s[0]] = a[i * src.s[0]];
    });
}

template <class T, int R>
void copy_pair(const char* name, View<const T, R> src, View<T, R> dst) {
    // Tested before the source, so an empty destination accepts a source of any size.
    if (empty(dst)) return;
    if (!covers(src, dst.n)) fail(name, "source smaller than its destination");
    copy_block(src, dst);
}
template <class T, int R, class... P>
void copy_pairs(const char* name, P... p) {
    static_assert(sizeof...(P) % 2 == 0);
    auto tup = std::make_tuple(p...);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (copy_pair<T, R>(name, std::get<2 * I>(tup), std::get<2 * I + 1>(tup)), ...);
    }(std::make_index_sequence<sizeof...(P) / 2>{});
}

// ---------------------------------------------------------------------------
template <int R>
std::array<i8, R> extents_of(const std::array<i4, R>& n) {
    std::array<i8, R> e{};
    for (int k = 0; k < R; ++k) e[k] = std::max<i8>(n[k], 0);
    return e;
}
// Lower bounds of 1 are what let the flips below address the result as r(1) to r(n).
template <class T, int R>
kstr::Array<T, R> make_array(const std::array<i8, R>& e) {
    kstr::Array<T, R> a;
    std::array<i8, R> lb;
    lb.fill(1);
    a.allocate_bounds(lb, e);
    return a;
}

// Lays an R-dimensional view over the new vector's storage and copies into it, so the vector ends
// up in column-major order. With extents 2 x 3, a(1, 2) lands in v(3).
template <class T, int R>
kstr::Array<T, 1> arr2vec(const char* name, View<const T, R> a, const std::array<i4, R>& n) {
    const auto e = extents_of<R>(n);
    const i8 count = kstr::checked_count(e.data(), R, name);
    kstr::Array<T, 1> v = make_array<T, 1>({count});
    if (count == 0) return v;
    if (!covers(a, e)) fail(name, "extents larger than the source array");
    View<T, R> dst(v.data(), e);
    copy_block<T, R>(a, dst);
    return v;
}
// Inverse of arr2vec. The position p runs on across columns instead of restarting, and is
// multiplied by the source stride so that v may be a strided section. With extents 2 x 3, v(3)
// becomes b(1, 2).
template <class T, int R>
kstr::Array<T, R> vec2arr(const char* name, View<const T, 1> v, const std::array<i4, R>& n) {
    const auto e = extents_of<R>(n);
    const i8 count = kstr::checked_count(e.data(), R, name);
    if (v.n[0] < count) fail(name, "vector shorter than the product of the extents");
    kstr::Array<T, R> b = make_array<T, R>(e);
    if (count == 0) return b;
    View<const T, 1> src = v;
    i8 p = 0;
    View<T, R> dst = b.view();
    for_columns<R>(dst.n, [&](i8 j, i8 k, i8 l) {
        T* c = column(dst, j, k, l);
        for (i8 i = 0; i < dst.n[0]; ++i, ++p) c[i] = src.p[p * src.s[0]];
    });
    return b;
}

// ---------------------------------------------------------------------------
template <class T>
kstr::Array<T, 1> flipud1(const char* name, View<const T, 1> a, i4 n) {
    const i8 m = std::max<i8>(n, 0);
    kstr::Array<T, 1> r = make_array<T, 1>({m});
    if (m == 0) return r;
    if (a.n[0] < m) fail(name, "count larger than the vector");
    for (i8 i = 1; i <= m; ++i) r(i) = a(m + 1 - i);
    return r;
}
enum class Flip { rows, columns, transpose };
// rows: r(i, j) = a(m+1-i, j); columns: a(i, n+1-j); transpose: r(j, i) = a(i, j).
template <class T>
kstr::Array<T, 2> flip2(const char* name, View<const T, 2> a, i4 m, i4 n, Flip how) {
    const i8 mm = std::max<i8>(m, 0), nn = std::max<i8>(n, 0);
    // Only the transpose swaps the result's extents; the loops below run over the source's m x n
    // block in all three cases.
    kstr::Array<T, 2> r = how == Flip::transpose ? make_array<T, 2>({nn, mm}) : make_array<T, 2>({mm, nn});
    if (mm == 0 || nn == 0) return r;
    if (a.n[0] < mm || a.n[1] < nn) fail(name, "counts larger than the matrix");
    for (i8 j = 1; j <= nn; ++j)
        for (i8 i = 1; i <= mm; ++i) {
            switch (how) {
                case Flip::rows: r(i, j) = a(mm + 1 - i, j); break;
                case Flip::columns: r(i, j) = a(i, nn + 1 - j); break;
                case Flip::transpose: r(j, i) = a(i, j); break;
            }
        }
    return r;
}
// Each turn is two flip2 steps. After a transpose the intermediate is n x m, so the second call
// takes the counts swapped. Rows (1 2 3), (4 5 6) turned clockwise once become (1 4), (2 5), (3 6)
// by transposing, then (4 1), (5 2), (6 3) by flipping columns. The result is complete in r before
// b is written, which is what allows b to be a.
template <class T>
void rotate(const char* name, View<const T, 2> a, i4 m, i4 n, i4 sense, i4 turns, View<T, 2> b) {
    if (sense != rotate_clockwise && sense != rotate_counterclockwise) return;
    if (turns < 1 || turns > 3) return;
    kstr::Array<T, 2> r;
    if (sense == rotate_clockwise) {
        switch (turns) {
            case 1: r = flip2<T>(name, flip2<T>(name, a, m, n, Flip::transpose), n, m, Flip::columns); break;
            case 2: r = flip2<T>(name, flip2<T>(name, a, m, n, Flip::rows), m, n, Flip::columns); break;
            default: r = flip2<T>(name, flip2<T>(name, a, m, n, Flip::transpose), n, m, Flip::rows); break;
        }
    } else {
        switch (turns) {
            case 1: r = flip2<T>(name, flip2<T>(name, a, m, n, Flip::columns), m, n, Flip::transpose); break;
            case 2: r = flip2<T>(name, flip2<T>(name, a, m, n, Flip::columns), m, n, Flip::rows); break;
            default: r = flip2<T>(name, flip2<T>(name, a, m, n, Flip::transpose), n, m, Flip::columns); break;
        }
    }
    if (r.size() == 0) return;
    if (!covers(b, r.extents())) fail(name, "output matrix smaller than the turned matrix");
    copy_block<T, 2>(r, b);
}

// ---------------------------------------------------------------------------
template <class T>
void permute2(const char* name, View<const T, 2> a, View<T, 2> b) {
    if (empty(b)) return;
    // The extents come from b, so a is compared crosswise. The two must be separate storage: done
    // in place, b(2, 1) would be overwritten before it is read for b(1, 2).
    if (a.n[0] < b.n[1] || a.n[1] < b.n[0]) fail(name, "source smaller than the transposed result");
    for (i8 j = 1; j <= b.n[1]; ++j)
        for (i8 i = 1; i <= b.n[0]; ++i) b(i, j) = a(j, i);
}
template <class T>
void permute3(const char* name, View<const T, 3> a, View<T, 3> b, i4 o1, i4 o2, i4 o3) {
    std::array<i4, 3> o = {o1, o2, o3};
    std::array<i4, 3> sorted = o;
    std::sort(sorted.begin(), sorted.end());
    // The order values are used as subscripts below, so they must be proven a permutation first. A
    // copy is sorted because o itself is still needed in its given order.
    if (sorted != std::array<i4, 3>{1, 2, 3}) kstr::fatal("o1, o2 and o3 should be 3 different number of 1,2 and 3!");
    // In this case b's extents decide how much is copied; for every other order the whole of a is
    // placed in b.
    if (o1 == 1 && o2 == 2 && o3 == 3) {
        if (empty(b)) return;
        if (!covers(a, b.n)) fail(name, "source smaller than the result");
        copy_block<T, 3>(a, b);
        return;
    }
    if (empty(a)) return;
    // Axis m of a runs along axis k of b where o_k = m.
    std::array<i8, 3> need{}, bs{};
    // bs holds b's strides rearranged to follow a's axes. For order 2, 3, 1 and a of 2 x 3 x 4,
    // need is {3, 4, 2}; a packed b has strides {1, 3, 12}, giving bs = {12, 1, 3}. Then a(2, 1,
    // 3) goes to offset 12 + 0 + 6 = 18, which is b(1, 3, 2).
    for (int k = 0; k < 3; ++k) {
        need[k] = a.n[o[k] - 1];
        bs[o[k] - 1] = b.s[k];
    }
    if (!covers(b, need)) fail(name, "result smaller than the permuted source");
    for (i8 i3 = 0; i3 < a.n[2]; ++i3)
        for (i8 i2 = 0; i2 < a.n[1]; ++i2) {
            const T* src = a.p + i2 * a.s[1] + i3 * a.s[2];
            T* dst = b.p + i2 * bs[1] + i3 * bs[2];
            for (i8 i1 = 0; i1 < a.n[0]; ++i1) dst[i1 * bs[0]] = src[i1 * a.s[0]];
        }
}

// ---------------------------------------------------------------------------
// Index arithmetic of the conversions: 32-bit, wrapping as the hardware does.
i4 wrap(std::uint32_t v) { return static_cast<i4>(v); }
// Unsigned arithmetic wraps modulo 2^32, whereas overflow in i4 would be undefined behaviour.
std::uint32_t u(i4 v) { return static_cast<std::uint32_t>(v); }

// Product of the leading extents used as a divisor: each at least 1, the
// product below 2^31.
i4 divisor(const char* name, std::initializer_list<i4> ext) {
    i8 p = 1;
    for (i4 e : ext) {
        if (e < 1) fail(name, "extent below 1");
        p *= e;
        // Checking after each factor keeps p below 2^31, so the next 64-bit product cannot
        // overflow.
        if (p > INT32_MAX) fail(name, "product of the extents exceeds 32 bits");
    }
    return static_cast<i4>(p);
}
// Subscripts (1-based) of a linear index within a block of extents n1 x n2 x
// ... ; the last subscript takes the quotient.
void split(i4 ind, i4 n1, i4& i1, i4& i2) {
    // A zero remainder means the last element of a block, not the start of the next. With n1 = 3,
    // index 7 gives q = 2, r = 1 and subscripts (1, 3); index 6 gives q = 2, r = 0 and subscripts
    // (3, 2).
    const i4 q = ind / n1, r = ind - q * n1;
    if (r != 0) {
        i2 = q + 1;
        i1 = r;
    } else {
        i2 = q;
        i1 = n1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
#define X(name, T, d, k)                                                                        \
    void name(KSTR_ARRAY_REFS(k, T, d), KSTR_EXTENTS(d), kstr::i8* mem) {                       \
        allocate_group<T, d>(#name, std::array<i4, d>{KSTR_EXTENT_NAMES(d)}, mem,               \
                             KSTR_ARRAY_NAMES(k));                                              \
    }
// #name turns the list entry into text, so error messages carry the public function's name.
MODULE_ARRAY_ALLOCATE_LIST(X)
#undef X
void allocate_and_initial_2d_1c(kstr::Array<c8, 2>& a1, i4 n1, i4 n2) {
    allocate_group<c8, 2>("allocate_and_initial_2d_1c", {n1, n2}, nullptr, a1);
}

#define X(name, T, d, k) \
    void name(KSTR_ARRAY_REFS(k, T, d), kstr::i8* mem) { release_group<T, d>(#name, mem, KSTR_ARRAY_NAMES(k)); }
MODULE_ARRAY_RELEASE_LIST(X)
#undef X

#define X(name, T, d, k)                                                \
    void name(KSTR_VIEWS(k, T, d)) {                                    \
        for (const auto& v : {KSTR_ARRAY_NAMES(k)}) zero_view<T, d>(v); \
    }
MODULE_ARRAY_INITIAL_LIST(X)
#undef X

#define X(name, T, d, k) \
    void name(KSTR_VIEW_PAIRS(k, T, d)) { copy_pairs<T, d>(#name, KSTR_PAIR_NAMES(k)); }
MODULE_ARRAY_COPY_LIST(X)
#undef X

// ---------------------------------------------------------------------------
void indexx(i4 n, View<const r4, 1> arr, View<i4, 1> indx) {
    // A count of zero or less leaves indx untouched.
    if (n <= 0) return;
    if (arr.n[0] < n || indx.n[0] < n) kstr::fatal("indexx: count larger than the key or index vector");
    constexpr int M = 7, NSTACK = 50;
    const r4* keys = arr.p;
    const i8 ks = arr.s[0];
    i4* idx = indx.p;
    const i8 is = indx.s[0];
    // Positions are 1-based and scaled by the strides, so both vectors may be sections. key(p)
    // looks up the key through the index vector, which is the only thing ever rearranged.
    auto ix = [&](i4 p) -> i4& { return idx[(p - 1) * is]; };
    auto key = [&](i4 p) { return keys[(ix(p) - 1) * ks]; };
    auto swap = [&](i4 p, i4 q) { std::swap(ix(p), ix(q)); };

    i4 istack[NSTACK];
    for (i4 j = 1; j <= n; ++j) ix(j) = j;
    i4 jstack = 0, l = 1, ir = n;
    for (;;) {
        // Ranges of up to 7 positions are finished by insertion. Keys (30, 10, 20) start as 1, 2,
        // 3, become 2, 1, 3 when 10 is placed, and end as 2, 3, 1.
        if (ir - l < M) {
            for (i4 j = l + 1; j <= ir; ++j) {
                const i4 t = ix(j);
                const r4 v = keys[(t - 1) * ks];
                i4 p = j - 1;
                for (; p >= 1; --p) {
                    // Stopping at an equal key keeps duplicates in order within this pass; the
                    // partition step below may still reorder them. The scan may run past l, but
                    // keys left of the range are no larger and stop it there.
                    if (key(p) <= v) break;
                    ix(p + 1) = ix(p);
                }
                ix(p + 1) = t;
            }
            if (jstack == 0) return;
            ir = istack[jstack - 1];
            l = istack[jstack - 2];
            jstack -= 2;
        } else {
            // The sum is formed in 64 bits because l + ir can exceed the 32-bit range.
            const i4 k = static_cast<i4>((static_cast<i8>(l) + ir) / 2);
            swap(k, l + 1);
            // After these three exchanges key(l + 1) <= key(l) <= key(ir). The median at l is the
            // pivot, and its two neighbours in value stop the scans below, which have no bounds
            // test of their own.
            if (key(l + 1) > key(ir)) swap(l + 1, ir);
            if (key(l) > key(ir)) swap(l, ir);
            if (key(l + 1) > key(l)) swap(l + 1, l);
            i4 i = l + 1, j = ir;
            const i4 q = ix(l);
            const r4 a = keys[(q - 1) * ks];
            for (;;) {
                do ++i; while (key(i) < a);
                do --j; while (key(j) > a);
                if (j < i) break;
                swap(i, j);
            }
            // Puts the pivot at its final position j. Keys in l..j-1 are no larger and keys in
            // i..ir no smaller, so the two ranges can be sorted independently.
            ix(l) = ix(j);
            ix(j) = q;
            // Each pending range takes two entries, so the stack holds 25 ranges; the limit is
            // tested before anything is stored.
            jstack += 2;
            if (jstack > NSTACK) kstr::fatal("NSTACK too small in indexx");
            // The larger side is put off and the smaller one handled next, which keeps the number
            // of pending ranges logarithmic in n.
            if (ir - i + 1 >= j - l) {
                istack[jstack - 1] = ir;
                istack[jstack - 2] = i;
                ir = j - 1;
            } else {
                istack[jstack - 1] = j - 1;
                istack[jstack - 2] = l;
                l = i;
            }
        }
    }
}

// ---------------------------------------------------------------------------
void sub2ind_2d(i4 n1, i4 i1, i4 i2, i4& ind) { ind = wrap((u(i2) - 1u) * u(n1) + u(i1)); }
// With n1 = 2 and n2 = 3, subscripts (1, 2, 2) give ((2 - 1) * 3 + 2 - 1) * 2 + 1 = 9.
void sub2ind_3d(i4 n1, i4 n2, i4 i1, i4 i2, i4 i3, i4& ind) {
    ind = wrap(((u(i3) - 1u) * u(n2) + u(i2) - 1u) * u(n1) + u(i1));
}
void sub2ind_4d(i4 n1, i4 n2, i4 n3, i4 i1, i4 i2, i4 i3, i4 i4v, i4& ind) {
    ind = wrap(((u(i4v) - 1u) * u(n3) + u(i3) - 1u) * u(n1) * u(n2) + (u(i2) - 1u) * u(n1) + u(i1));
}
void ind2sub_2d(i4 n1, i4 ind, i4& i1, i4& i2) {
    split(ind, divisor("ind2sub_2d", {n1}), i1, i2);
}
// Peels off the last subscript with the block size n1 * n2, then splits the rest. For n1 = 2, n2 =
// 3 and index 9: q = 1, r = 3, so i3 = 2, and splitting 3 by 2 gives i1 = 1, i2 = 2. A zero
// remainder is the block's last element, so the leading subscripts take their full extents.
void ind2sub_3d(i4 n1, i4 n2, i4 ind, i4& i1, i4& i2, i4& i3) {
    const i4 p = divisor("ind2sub_3d", {n1, n2});
    const i4 q = ind / p, r = ind - q * p;
    if (r == 0) {
        i3 = q;
        i2 = n2;
        i1 = n1;
    } else {
        i3 = q + 1;
        split(r, n1, i1, i2);
    }
}
void ind2sub_4d(i4 n1, i4 n2, i4 n3, i4 ind, i4& i1, i4& i2, i4& i3, i4& i4v) {
    const i4 p = divisor("ind2sub_4d", {n1, n2, n3});
    const i4 q = ind / p, r = ind - q * p;
    if (r == 0) {
        i4v = q;
        i3 = n3;
        i2 = n2;
        i1 = n1;
    } else {
        i4v = q + 1;
        // The remainder is a valid 1-based index inside one n1 x n2 x n3 block, so the 3-d
        // conversion finishes the job.
        ind2sub_3d(n1, n2, r, i1, i2, i3);
    }
}

// Each entry of this list yields two functions, one per rank, for the same element type.
#define X(name2, name3, T)                                                                    \
    void name2(View<const T, 2> a, View<T, 2> b) { permute2<T>(#name2, a, b); }               \
    void name3(View<const T, 3> a, View<T, 3> b, i4 o1, i4 o2, i4 o3) {                       \
        permute3<T>(#name3, a, b, o1, o2, o3);                                                \
    }
MODULE_ARRAY_PERMUTE_LIST(X)
#undef X

#define X(name, T, d)                                                             \
    kstr::Array<T, 1> name(View<const T, d> a, KSTR_EXTENTS(d)) {                 \
        return arr2vec<T, d>(#name, a, std::array<i4, d>{KSTR_EXTENT_NAMES(d)});  \
    }
MODULE_ARRAY_ARR2VEC_LIST(X)
#undef X
#define X(name, T, d)                                                             \
    kstr::Array<T, d> name(View<const T, 1> v, KSTR_EXTENTS(d)) {                 \
        return vec2arr<T, d>(#name, v, std::array<i4, d>{KSTR_EXTENT_NAMES(d)});  \
    }
MODULE_ARRAY_VEC2ARR_LIST(X)
#undef X

#define X(name, T) \
    kstr::Array<T, 1> name(View<const T, 1> a, i4 n) { return flipud1<T>(#name, a, n); }
MODULE_ARRAY_FLIPUD1_LIST(X)
#undef X
#define X(name, T) \
    kstr::Array<T, 2> name(View<const T, 2> a, i4 m, i4 n) { return flip2<T>(#name, a, m, n, Flip::rows); }
MODULE_ARRAY_FLIPUD2_LIST(X)
#undef X
#define X(name, T) \
    kstr::Array<T, 2> name(View<const T, 2> a, i4 m, i4 n) { return flip2<T>(#name, a, m, n, Flip::columns); }
MODULE_ARRAY_FLIPLR2_LIST(X)
#undef X
#define X(name, T)                                                         \
    void name(View<const T, 2> a, i4 m, i4 n, i4 sense, i4 turns, View<T, 2> b) { \
        rotate<T>(#name, a, m, n, sense, turns, b);                        \
    }
MODULE_ARRAY_ROTATE_LIST(X)
#undef X

}  // namespace module_array
