// Foundation types of the library: element types, the owning allocatable array,
// the non-owning strided view, the fixed-length blank-padded text and the one
// fatal-error path.  Every module builds on these; nothing here knows of MPI.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#if defined(KESTRUNE_BOUNDS_CHECK)
#define KSTR_BOUNDS(cond, what) \
    do { if (!(cond)) ::kstr::fatal(std::string("index out of bounds in ") + (what)); } while (0)
#else
#define KSTR_BOUNDS(cond, what) do { } while (0)
#endif

namespace kstr {

// ---------------------------------------------------------------------------
// Element types.  Integers are 32-bit and reals 32-bit unless a name says so.
using i1 = std::int8_t;
using i2 = std::int16_t;
using i4 = std::int32_t;
using i8 = std::int64_t;
using r4 = float;
using r8 = double;
using c8 = std::complex<float>;   // complex of two 32-bit floats
using lg = bool;                  // logical

// ---------------------------------------------------------------------------
// Fatal path.  fatal() prints the message on standard output, flushes it and
// calls the installed handler, which must not return.  The default handler ends
// the process with status 1; the MPI layer installs one that aborts the whole
// job; tests install one that throws fatal_error.
struct fatal_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using fatal_handler = void (*)(const std::string& message);

[[noreturn]] void fatal(std::string_view message);

// Message text, the one form of every value in a message: integers in
// decimal, floating values in %g form (six significant digits), characters
// and text as they are.
void append_text(std::string& out, double v);
inline void append_text(std::string& out, std::string_view v) { out += v; }
inline void append_text(std::string& out, const char* v) { out += v; }
inline void append_text(std::string& out, const std::string& v) { out += v; }
inline void append_text(std::string& out, char v) { out += v; }
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
inline void append_text(std::string& out, T v) {
    out += std::to_string(v);
}
inline void append_text(std::string& out, float v) { append_text(out, static_cast<double>(v)); }

template <class... A>
std::string text(const A&... parts) {
    std::string out;
    (append_text(out, parts), ...);
    return out;
}

// fatal(who, parts...): the message "<who>: <parts...>", who being the
// routine, reader or setting that refuses.
template <class W, class P, class... R>
[[noreturn]] void fatal(const W& who, const P& part, const R&... rest) {
    fatal(std::string_view(text(who, ": ", part, rest...)));
}
// Installs a handler and returns the previous one; nullptr restores the default.
fatal_handler set_fatal_handler(fatal_handler h);
// Handler that throws fatal_error(message): for unit tests.
void throwing_fatal_handler(const std::string& message);

// Element count of a shape in 64 bits: extents below zero count as zero, an
// overflowing product is fatal (naming `what`).
i8 checked_count(const i8* extents, int rank, std::string_view what);

// ---------------------------------------------------------------------------
// Non-owning strided view: location of the first element and, per axis, an
// extent and a stride (in elements).  Positions count from 1 on every axis.
template <class T, int R>
struct View {
    static_assert(R >= 1 && R <= 4);
    T* p = nullptr;
    std::array<i8, R> n{};  // extents
    std::array<i8, R> s{};  // strides

    View() = default;
    View(T* ptr, std::array<i8, R> ext, std::array<i8, R> str) : p(ptr), n(ext), s(str) {}
    // Contiguous column-major view of the given extents.
    View(T* ptr, std::array<i8, R> ext) : p(ptr), n(ext) {
        i8 st = 1;
        for (int k = 0; k < R; ++k) { s[k] = st; st *= (n[k] > 0 ? n[k] : 0); }
    }
    // A view of T converts to a view of const T.
    template <class U, class = std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>>>
    View(const View<U, R>& o) : p(o.p), n(o.n), s(o.s) {}

    i8 size() const {
        i8 c = 1;
        for (int k = 0; k < R; ++k) c *= (n[k] > 0 ? n[k] : 0);
        return c;
    }
    i8 size(int dim) const { return n[dim - 1]; }
    bool contiguous() const {
        i8 st = 1;
        for (int k = 0; k < R; ++k) { if (n[k] > 1 && s[k] != st) return false; st *= n[k]; }
        return true;
    }

    template <class... I>
    T& operator()(I... idx) const {
        static_assert(sizeof...(I) == R, "wrong number of subscripts");
        const i8 ii[R] = {static_cast<i8>(idx)...};
        i8 off = 0;
        for (int k = 0; k < R; ++k) {
            KSTR_BOUNDS(ii[k] >= 1 && ii[k] <= n[k], "view");
            off += (ii[k] - 1) * s[k];
        }
        return p[off];
    }

    // Section lo:hi:step on every axis (1-based, inclusive, step > 0).
    struct Range { i8 lo, hi, step = 1; };
    View section(const std::array<Range, R>& r) const {
        View v;
        i8 off = 0;
        for (int k = 0; k < R; ++k) {
            const i8 st = r[k].step > 0 ? r[k].step : 1;
            v.n[k] = r[k].hi >= r[k].lo ? (r[k].hi - r[k].lo) / st + 1 : 0;
            v.s[k] = s[k] * st;
            if (v.n[k] > 0) {
                if (r[k].lo < 1 || r[k].lo + (v.n[k] - 1) * st > n[k])
                    fatal("view section outside the array");
                off += (r[k].lo - 1) * s[k];
            }
        }
        v.p = p + off;
        return v;
    }
};

// ---------------------------------------------------------------------------
// What an allocation is for.  A failed allocation names its array, the file
// or setting whose counts asked for it and its size: callers open scopes
// around their allocations, innermost the array itself ("the source wavefield
// store of NT=... steps"), outer ones the input that sized it ("gather id 3,
// CSG_OUT file csg_3.bin").  The scopes of a thread form a stack (a thread
// started inside a scope does not see it); the stack is read only when an
// allocation fails, so no allocation pays for it.
class alloc_scope {
public:
    template <class... A>
    explicit alloc_scope(const A&... parts) : alloc_scope(std::in_place, text(parts...)) {}
    ~alloc_scope();
    alloc_scope(const alloc_scope&) = delete;
    alloc_scope& operator=(const alloc_scope&) = delete;

    // The scopes of the calling thread, innermost first, joined by "; ";
    // empty outside every scope.
    static std::string context();

private:
    alloc_scope(std::in_place_t, std::string what);
    std::string what_;
    const alloc_scope* outer_;
};

// The fatal end of an allocation that cannot be made (`why`: "out of memory"
// or "size overflow"): the extents, the element size, the bytes (exact and in
// a binary unit, unless they overflow) and the scopes of the thread.
[[noreturn, gnu::cold]] void allocation_failed(std::string_view why, const i8* extents, int rank,
                                               std::size_t element_bytes, bool bytes_overflow);

// Zeroed storage of `bytes` bytes, at least 64-byte aligned; nullptr when out
// of memory.  Blocks of 4 MB and more are mapped fresh from the system, aligned
// to 2 MB and asked for huge pages: they are zero without being written, so
// their pages are first touched by the (threaded) code that uses them, and
// the huge pages cut the page faults and the TLB misses of the grid sweeps.
// release_zeroed takes the byte count the block was allocated with.
void* allocate_zeroed(std::size_t bytes);
void release_zeroed(void* p, std::size_t bytes) noexcept;

// ---------------------------------------------------------------------------
// Owning allocatable array of rank 1 to 4: either not allocated, or allocated
// with a lower bound and an extent >= 0 per axis; storage contiguous in
// column-major order (first index fastest), 64-byte aligned, always zeroed on
// allocation.  Move-only: moving leaves the source not allocated, and a copy
// of the allocation state and the elements is made only by clone(), so that a
// record passed by value cannot silently copy every grid it holds.
template <class T, int R>
class Array {
    static_assert(R >= 1 && R <= 4);
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;
    static constexpr int rank = R;
    static constexpr std::size_t alignment = 64;

    Array() = default;
    ~Array() { free_storage(); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    Array(Array&& o) noexcept { steal(o); }
    Array& operator=(Array&& o) noexcept {
        if (this != &o) { free_storage(); steal(o); }
        return *this;
    }

    // A deep copy: the same allocation state, bounds and elements.
    Array clone() const {
        Array c;
        c.copy_from(*this);
        return c;
    }

    bool allocated() const { return alloc_; }

    // (Re)allocates with lower bound 1 and the given extents (below zero counts
    // as zero), all elements zero.  Anything held before is released.
    template <class... E>
    void allocate(E... ext) {
        static_assert(sizeof...(E) == R, "wrong number of extents");
        const std::array<i8, R> e = {static_cast<i8>(ext)...};
        std::array<i8, R> lb;
        lb.fill(1);
        allocate_bounds(lb, e);
    }
    // (Re)allocates with the given lower bounds and extents, all elements zero.
    void allocate_bounds(const std::array<i8, R>& lbound, const std::array<i8, R>& ext) {
        free_storage();
        std::array<i8, R> e;
        for (int k = 0; k < R; ++k) e[k] = ext[k] > 0 ? ext[k] : 0;
        i8 cnt = 1;
        for (int k = 0; k < R; ++k)
            if (__builtin_mul_overflow(cnt, e[k], &cnt)) allocation_failed("size overflow", e.data(), R, sizeof(T), true);
        i8 bytes = 0;
        if (__builtin_mul_overflow(cnt, static_cast<i8>(sizeof(T)), &bytes))
            allocation_failed("size overflow", e.data(), R, sizeof(T), true);
        T* mem = nullptr;
        if (bytes > 0) {
            mem = static_cast<T*>(allocate_zeroed(static_cast<std::size_t>(bytes)));
            if (!mem) allocation_failed("out of memory", e.data(), R, sizeof(T), false);
        }
        p_ = mem;
        n_ = e;
        lb_ = lbound;
        cnt_ = cnt;
        set_strides();
        alloc_ = true;
    }
    // Releases the array; releasing one that is not allocated is fatal.
    void release() {
        if (!alloc_) fatal("release of an allocatable array that is not allocated");
        free_storage();
    }
    // Releases the array if it is allocated.
    void reset() { free_storage(); }

    i8 size() const { return cnt_; }
    i8 size(int dim) const { return n_[dim - 1]; }
    i8 lbound(int dim) const { return lb_[dim - 1]; }
    i8 ubound(int dim) const { return lb_[dim - 1] + n_[dim - 1] - 1; }
    const std::array<i8, R>& extents() const { return n_; }

    T* data() { return p_; }
    const T* data() const { return p_; }
    T* begin() { return p_; }
    T* end() { return p_ + cnt_; }
    const T* begin() const { return p_; }
    const T* end() const { return p_ + cnt_; }

    template <class... I>
    T& operator()(I... idx) { return p_[offset(idx...)]; }
    template <class... I>
    const T& operator()(I... idx) const { return p_[offset(idx...)]; }

    // Linear (0-based) offset of a subscript tuple.
    template <class... I>
    i8 offset(I... idx) const {
        static_assert(sizeof...(I) == R, "wrong number of subscripts");
        const i8 ii[R] = {static_cast<i8>(idx)...};
        i8 off = 0;
        for (int k = 0; k < R; ++k) {
            KSTR_BOUNDS(alloc_ && ii[k] >= lb_[k] && ii[k] < lb_[k] + n_[k], "array");
            off += (ii[k] - lb_[k]) * st_[k];
        }
        return off;
    }

    void fill(const T& v) { for (i8 i = 0; i < cnt_; ++i) p_[i] = v; }

    View<T, R> view() { return View<T, R>(p_, n_, st_); }
    View<const T, R> view() const { return View<const T, R>(p_, n_, st_); }
    // An array passes where a view is expected.
    operator View<T, R>() { return view(); }              // NOLINT
    operator View<const T, R>() const { return view(); }  // NOLINT

private:
    void set_strides() {
        i8 st = 1;
        for (int k = 0; k < R; ++k) { st_[k] = st; st *= n_[k]; }
    }
    void free_storage() {
        if (p_) release_zeroed(p_, static_cast<std::size_t>(cnt_) * sizeof(T));
        p_ = nullptr;
        alloc_ = false;
        n_.fill(0);
        lb_.fill(1);
        st_.fill(0);
        cnt_ = 0;
    }
    void copy_from(const Array& o) {
        if (!o.alloc_) return;
        allocate_bounds(o.lb_, o.n_);
        if (cnt_ > 0) std::memcpy(static_cast<void*>(p_), o.p_, static_cast<std::size_t>(cnt_) * sizeof(T));
    }
    void steal(Array& o) noexcept {
        p_ = o.p_; alloc_ = o.alloc_; n_ = o.n_; lb_ = o.lb_; st_ = o.st_; cnt_ = o.cnt_;
        o.p_ = nullptr; o.alloc_ = false; o.n_.fill(0); o.lb_.fill(1); o.st_.fill(0); o.cnt_ = 0;
    }

    T* p_ = nullptr;
    bool alloc_ = false;
    std::array<i8, R> n_{};
    std::array<i8, R> lb_{};
    std::array<i8, R> st_{};
    i8 cnt_ = 0;
};

template <class T> using Array1 = Array<T, 1>;
template <class T> using Array2 = Array<T, 2>;
template <class T> using Array3 = Array<T, 3>;
template <class T> using Array4 = Array<T, 4>;

// Blank-padded comparison of two character sequences.
inline bool text_equal(std::string_view a, std::string_view b) {
    auto trim = [](std::string_view s) {
        std::size_t m = s.size();
        while (m > 0 && s[m - 1] == ' ') --m;
        return s.substr(0, m);
    };
    return trim(a) == trim(b);
}

// ---------------------------------------------------------------------------
// Fixed-length text of N characters, blank-padded.  A default text holds N NUL
// characters (never assigned); assignment cuts at, or pads with blanks to, N.
// Comparison ignores trailing blanks (the space is the only blank), counts
// leading blanks and is case-sensitive.
template <std::size_t N>
struct Text {
    char c[N] = {};

    Text() = default;
    Text(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose
    template <std::size_t M>
    Text(const Text<M>& o) { assign(o.view()); }  // NOLINT

    static constexpr std::size_t length = N;

    Text& assign(std::string_view s) {
        const std::size_t m = s.size() < N ? s.size() : N;
        std::memmove(c, s.data(), m);  // s may view this text itself
        std::memset(c + m, ' ', N - m);
        return *this;
    }
    Text& operator=(std::string_view s) { return assign(s); }
    Text& operator=(const char* s) { return assign(std::string_view(s)); }
    Text& operator=(const std::string& s) { return assign(std::string_view(s)); }
    template <std::size_t M>
    Text& operator=(const Text<M>& o) { return assign(o.view()); }

    // All N characters.
    std::string_view view() const { return std::string_view(c, N); }
    // Characters up to the last non-blank one.
    std::size_t len_trim() const {
        std::size_t m = N;
        while (m > 0 && c[m - 1] == ' ') --m;
        return m;
    }
    std::string_view trimmed() const { return std::string_view(c, len_trim()); }
    std::string str() const { return std::string(trimmed()); }

    char& operator[](std::size_t i) { return c[i]; }          // 0-based
    const char& operator[](std::size_t i) const { return c[i]; }

    friend bool operator==(const Text& a, std::string_view b) { return text_equal(a.view(), b); }
    template <std::size_t M>
    friend bool operator==(const Text& a, const Text<M>& b) { return text_equal(a.view(), b.view()); }
};

using str100 = Text<100>;  // the system's ordinary strings
using str400 = Text<400>;  // per-item file names

}  // namespace kstr
