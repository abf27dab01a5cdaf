/*
 * Copies, releases, combines and prints the parameter, coordinate, shot and image records. A copy
 * fills a fresh record and moves it over the target, so what the copy does not list is lost from
 * the target. A release hands groups of arrays to module_array, the first array of a group
 * answering for the rest, and leaves the scalars as they were. The operators work on the data or
 * image matrix alone and return records that are otherwise fresh. A dump sends a record through
 * its fields() overload, which calls a Dumper once per listed component and descends into nested
 * records.
 */
#include "module_datatype.hpp"

#include <charconv>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "module_array.hpp"

namespace module_datatype {

namespace {

// ---------------------------------------------------------------------------
// Release steps.

// The array when present.
template <class A>
void if_present(A& a) {
    // There is no allocated() test here: reset() is relied on to accept an absent array, as it is
    // in the partly present case of group().
    a.reset();
}

// A group released together when its first member is present.  The group
// service expects every member present; a partly present group (outside the
// fillers' contract) is released member by member instead of failing.
template <class Fn, class First, class... Rest>
void group(Fn&& release, First& first, Rest&... rest) {
    // The order of the arguments counts. In a group of proid and ng, proid alone is asked whether
    // there is anything to release.
    if (!first.allocated()) return;
    // For a group of one array the fold over the empty rest is true, so the service is called; the
    // branch with reset() needs at least two arrays.
    if ((rest.allocated() && ...)) {
        release(first, rest...);
    } else {
        first.reset();
        (rest.reset(), ...);
    }
}

// The lambda lets a service be named as a macro argument even if it is overloaded or a template,
// and passes the arrays on by reference. The arrays listed must fit what the named service takes,
// in number, rank and type.
#define KSTR_GROUP(service, ...) group([](auto&... a) { module_array::service(a...); }, __VA_ARGS__)

// ---------------------------------------------------------------------------
// Dump.

void put_real(std::ostream& os, r4 v) {
    char buf[128];  // the longest fixed form of a float has 40 characters
    // Without a precision, to_chars writes the shortest digits that read back as the same float:
    // 0.1f gives 0.1 and 1.0f gives 1. The fixed format rules out exponents, and the stream's
    // precision and locale play no part.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    // to_chars writes no terminating NUL, so the length has to come from res.ptr.
    os.write(buf, res.ptr - buf);
}

template <std::size_t N>
void put_text(std::ostream& os, const kstr::Text<N>& t) {
    // A text of NULs alone is written as (nul) without quotes. That keeps it apart from a text
    // that really holds those five characters, which would stand inside quotes.
    bool all_nul = true;
    for (std::size_t i = 0; i < N; ++i) all_nul = all_nul && t.c[i] == '\0';
    if (all_nul) {
        os << "(nul)";
        return;
    }
    os << '"';
    for (char ch : t.trimmed()) {
        // Escaping quotes and backslashes keeps the closing quote unambiguous: a"b is written as
        // "a\"b". An inner NUL becomes a backslash and a zero; other characters, line breaks
        // included, go out as they are.
        if (ch == '\0') os << "\\0";
        else if (ch == '\\' || ch == '"') os << '\\' << ch;
        else os << ch;
    }
    os << '"';
}

// Component lists, in declaration order.
#define F(x) v(#x, r.x);

// The slot list calls one of two macros per entry, with four arguments or with one. Both use the
// name alone, so a slot added to the list shows up in the dump without an edit here.
template <class V> void fields(V& v, const fname& r) {
#define KSTR_FNAME_FIELD_K(name, def, unit, meaning) F(name)
#define KSTR_FNAME_FIELD_U(name) F(name)
    KSTR_FNAME_SLOTS(KSTR_FNAME_FIELD_K, KSTR_FNAME_FIELD_U)
#undef KSTR_FNAME_FIELD_K
#undef KSTR_FNAME_FIELD_U
}
// This list and those below are written by hand, and their order is the order of the dump lines. A
// member left out still compiles and is simply missing from the dump, while a renamed one stops
// the build.
template <class V> void fields(V& v, const other& r) {
    F(PW1_SIDE) F(SORT_IN) F(SORT_OUT) F(EIK_TYPE) F(COORDFILE_TYPE) F(DATA_FORMAT)
    F(IsMask) F(IsIllum) F(IsIllumReceiver) F(IsSaveIllum) F(IsPreStackImg) F(IsEikSep)
    F(IsShotConti) F(IsSortData) F(IsPreCondition) F(IsDepthPC) F(IsMask_Salt)
    F(XS_TAPER) F(YS_TAPER) F(Illum_Order) F(SORT_TOLERANCE)
    F(NT) F(NT_IN) F(NT_OUT) F(NS_TAPER) F(NCUT)
    F(DT) F(DT_IN) F(DT_OUT) F(DATA_FORMAT_COE)
    F(WIN) F(NH) F(LAGMAX) F(NLAG) F(WT_RES) F(TMAX) F(NIT0) F(TAUMAX) F(TOLER)
}
template <class V> void fields(V& v, const aperture& r) {
    F(IsAper) F(X0) F(Y0) F(Z0) F(APER_X) F(APER_Y) F(APER_Z)
}
template <class V> void fields(V& v, const nsnr& r) { F(NSHOT) F(NREC) }
template <class V> void fields(V& v, const inv& r) {
    F(INV_TYPE) F(CG_TYPE) F(NIT) F(RESET) F(NEAROFFSET_CUT) F(NF) F(NMAX)
    F(STL_COE) F(VMIN) F(VMAX)
    F(FL1) F(FL2) F(FL3) F(FL4) F(FL5) F(FL6) F(FH1) F(FH2) F(FH3) F(FH4) F(FH5) F(FH6)
    F(IsMig0) F(IsNumericalLineSearch) F(IsResetCGDirection) F(IsSeisRecons)
    F(IsPreCondition) F(IsBackTrack) F(IsAdjointTest)
}
template <class V> void fields(V& v, const source& r) { F(wavelet) F(IsSource) F(NW) F(DTW) F(FREQ) }
// One list serves fd2d and fd3d, whose component names agree. itopo has one axis in the first and
// two in the second, which the visitor's array overload reads from the type.
template <class V, class FD> void fd_fields(V& v, const FD& r) {
    F(itopo) F(FD_TYPE) F(SOURCE_TYPE) F(DATA_TYPE) F(NT) F(NPML) F(IMAGE_CONDITION)
    F(FD_ORDER) F(BC_TYPE) F(IsFS) F(IsDipole) F(IsSaveBC) F(IsSaveWF) F(IsWriteData)
    F(IsReadData) F(DT)
}
template <class V> void fields(V& v, const fd2d& r) { fd_fields(v, r); }
template <class V> void fields(V& v, const fd3d& r) { fd_fields(v, r); }
template <class V> void fields(V& v, const model2d& r) {
    F(vel) F(refl) F(den) F(vp) F(vs) F(lambda) F(mu) F(refl_ps)
    F(NX) F(NZ) F(NX_S) F(NZ_S) F(NX_E) F(NZ_E) F(DX) F(DZ) F(VMIN) F(VMAX)
}
template <class V> void fields(V& v, const model3d& r) {
    F(vel) F(refl) F(den) F(vp) F(vs) F(lambda) F(mu)
    F(NX) F(NY) F(NZ) F(DX) F(DY) F(DZ) F(VMIN) F(VMAX)
}
// model is a record itself: in a dump named w its lines begin with w%model% and come before the
// line for NZW.
template <class V> void fields(V& v, const water_model2d& r) { F(model) F(NZW) }
template <class V> void fields(V& v, const water_model3d& r) { F(model) F(NZW) }
template <class V> void fields(V& v, const km2d& r) {
    F(wavelet_spectrum) F(topo) F(EIK_TYPE) F(SORT_IN) F(DATA_FORMAT) F(NT) F(NT_CONV)
    F(IsSaveTTT) F(IsSaveBothTTT) F(IsTheta) F(IsDip) F(IsWriteData) F(IsReadData)
    F(issvs) F(isgvs) F(IsWriteGreen) F(IsWritef0m) F(Isgttt) F(IsSaveGreen)
    F(IsSaveGreenShot) F(DT) F(THETA) F(DIP) F(DATA_FORMAT_COE)
}
template <class V> void fields(V& v, const km3d& r) {
    F(wavelet_spectrum) F(topo) F(EIK_TYPE) F(SORT_IN) F(DATA_FORMAT) F(NT) F(NT_CONV)
    F(IsSaveTTT) F(IsSaveBothTTT) F(IsTheta) F(IsDip) F(IsWriteData) F(IsReadData)
    F(DT) F(THETA) F(DIP) F(DATA_FORMAT_COE)
}
template <class V> void fields(V& v, const gdm2d& r) {
    F(wavelet_spectrum) F(topo) F(NT) F(nfft) F(nconv) F(DT)
}
template <class V> void fields(V& v, const gdm3d& r) {
    F(wavelet_spectrum) F(topo) F(NT) F(nfft) F(nconv) F(DT)
}
template <class V> void fields(V& v, const coord2d& r) {
    F(proid) F(ng) F(sid) F(gid) F(xs) F(zs) F(xg) F(zg) F(t) F(npro) F(ngmax) F(ng_total)
}
template <class V> void fields(V& v, const coord3d& r) {
    F(proid) F(ng) F(sid) F(gid) F(xs) F(ys) F(zs) F(xg) F(yg) F(zg) F(t)
    F(npro) F(ngmax) F(ng_total)
}
template <class V> void fields(V& v, const ms_coord2d& r) {
    F(nsrc) F(ng) F(proid) F(sid) F(gid) F(xs) F(zs) F(xg) F(zg) F(delay) F(polarity) F(tg)
    F(npro) F(nsmax) F(ngmax) F(ng_total)
}
template <class V> void fields(V& v, const ms_coord3d& r) {
    F(nsrc) F(ng) F(proid) F(sid) F(gid) F(xs) F(ys) F(zs) F(xg) F(yg) F(zg) F(delay)
    F(polarity) F(tg) F(npro) F(nsmax) F(ngmax) F(ng_total)
}
template <class V> void fields(V& v, const pw1_coord2d& r) {
    F(proid) F(ng) F(gid) F(zp1) F(theta_x1) F(xref_1) F(xg) F(zg) F(t)
    F(npro) F(ngmax) F(ng_total)
}
template <class V> void fields(V& v, const pw1_coord3d& r) {
    F(proid) F(ng) F(gid) F(zp1) F(theta_x1) F(theta_y1) F(xref_1) F(yref_1)
    F(xg) F(yg) F(zg) F(t) F(npro) F(ngmax) F(ng_total)
}
template <class V> void fields(V& v, const pw2_coord2d& r) {
    F(proid) F(ng) F(gid) F(zp1) F(theta_x1) F(xref_1) F(zp2) F(theta_x2) F(xref_2) F(t)
    F(npro) F(ngmax) F(ng_total)
}
// The three counts lead here but close the list of pw2_coord2d, so the 2D and 3D dumps do not run
// in parallel line by line.
template <class V> void fields(V& v, const pw2_coord3d& r) {
    F(npro) F(ngmax) F(ng_total) F(proid) F(ng) F(gid)
    F(zp1) F(theta_x1) F(theta_y1) F(xref_1) F(yref_1)
    F(zp2) F(theta_x2) F(theta_y2) F(xref_2) F(yref_2) F(t)
}
template <class V> void fields(V& v, const eik_coord2d& r) { F(proid) F(sid) F(xs) F(zs) F(n) }
template <class V> void fields(V& v, const eik_coord3d& r) { F(proid) F(sid) F(xs) F(ys) F(zs) F(n) }
template <class V> void fields(V& v, const shot2d& r) {
    F(sid) F(gid) F(xs) F(zs) F(xg) F(zg) F(data) F(data_u) F(data_w) F(data_p) F(data_ps)
    F(nt) F(ng) F(dt)
}
template <class V> void fields(V& v, const shot3d& r) {
    F(sid) F(gid) F(xs) F(ys) F(zs) F(xg) F(yg) F(zg) F(data) F(data_u) F(data_v) F(data_w)
    F(nt) F(ng) F(dt)
}
template <class V> void fields(V& v, const ms_shot2d& r) {
    F(sid) F(gid) F(xs) F(zs) F(xg) F(zg) F(delay) F(polarity) F(data) F(nt) F(ns) F(ng) F(dt)
}
template <class V> void fields(V& v, const ms_shot3d& r) {
    F(sid) F(gid) F(xs) F(ys) F(zs) F(xg) F(yg) F(zg) F(delay) F(polarity) F(data)
    F(nt) F(ns) F(ng) F(dt)
}
template <class V> void fields(V& v, const pw1_shot2d& r) {
    F(gid) F(xg) F(zg) F(data) F(nt) F(ng) F(proid) F(dt) F(zp1) F(theta_x1) F(xref_1)
}
template <class V> void fields(V& v, const pw1_shot3d& r) {
    F(gid) F(xg) F(yg) F(zg) F(data) F(nt) F(ng) F(proid) F(dt) F(zp1) F(theta_x1) F(xref_1)
    F(theta_y1) F(yref_1)
}
template <class V> void fields(V& v, const pw2_shot2d& r) {
    F(gid) F(zp2) F(theta_x2) F(xref_2) F(data) F(nt) F(ng) F(proid) F(dt) F(zp1) F(theta_x1)
    F(xref_1)
}
template <class V> void fields(V& v, const pw2_shot3d& r) {
    F(gid) F(data) F(zp2) F(theta_x2) F(theta_y2) F(xref_2) F(yref_2) F(nt) F(ng) F(proid)
    F(dt) F(zp1) F(theta_x1) F(theta_y1) F(xref_1) F(yref_1)
}
template <class V> void fields(V& v, const image2d& r) {
    F(image) F(illum) F(IsIllum) F(IsIllumReceiver) F(IsPreStackImg) F(Illum_Order)
    F(nx) F(nz) F(ix1) F(ix2) F(iz1) F(iz2)
}
template <class V> void fields(V& v, const image3d& r) {
    F(image) F(illum) F(IsIllum) F(IsIllumReceiver) F(IsPreStackImg) F(Illum_Order)
    F(nx) F(ny) F(nz) F(ix1) F(ix2) F(iy1) F(iy2) F(iz1) F(iz2)
}
// This record is made of four nested ones and has no line of its own: a dump named g holds paths
// such as g%gdm%NT and g%src%NW.
template <class V> void fields(V& v, const gdmod2d& r) { F(gdm) F(model) F(fd) F(src) }
template <class V> void fields(V& v, const gdmod3d& r) { F(gdm) F(model) F(fd) F(src) }
template <class V> void fields(V& v, const ref2d& r) {
    F(top_row) F(work) F(grid) F(xs) F(zs) F(xg) F(zg) F(nz) F(nx) F(ng)
    F(ix1) F(ix2) F(iz1) F(iz2) F(dz) F(dx)
}
template <class V> void fields(V& v, const ref3d& r) {
    F(top_row) F(work) F(grid) F(xs) F(ys) F(zs) F(xg) F(yg) F(zg) F(nz) F(ny) F(nx) F(ng)
    F(ix1) F(ix2) F(iy1) F(iy2) F(iz1) F(iz2) F(dz) F(dy) F(dx)
}
// The members bear the names of record types. F expands to r.model2d, which can only mean the
// member, and the same word becomes a step of the printed path.
template <class V> void fields(V& v, const fdmod2d& r) { F(model2d) F(fd2d) F(source) }
template <class V> void fields(V& v, const fdmod3d& r) { F(model3d) F(fd3d) F(source) }
template <class V> void fields(V& v, const kmmod2d& r) { F(model2d) F(km2d) F(source) }
template <class V> void fields(V& v, const kmmod3d& r) { F(model3d) F(km3d) F(source) }
template <class V> void fields(V& v, const eikmod2d& r) { F(model2d) F(t) F(xs) F(zs) }
template <class V> void fields(V& v, const eikmod3d& r) { F(model3d) F(t) F(xs) F(ys) F(zs) }
template <class V> void fields(V& v, const wfstore2d& r) { F(nx2) F(nz2) F(nt) F(wf) }
template <class V> void fields(V& v, const wfstore3d& r) { F(nx2) F(ny2) F(nz2) F(nt) F(wf) }
template <class V> void fields(V& v, const bcset2d& r) {
    F(top) F(bottom) F(left) F(right) F(p_nt) F(p_nt_1)
}
template <class V> void fields(V& v, const bc2d& r) { F(set1) F(set2) F(set3) }
template <class V> void fields(V& v, const bc2d_sm2& r) { F(set1) F(set2) F(set3) F(set4) F(set5) }
#undef F

// The visitor given to fields(): the type of a component selects the overload that writes it. A
// scalar type other than i4, r4 and lg would match the nested-record template exactly and fail to
// compile, as it has no fields(). name holds the path so far and is owned, because nested records
// need longer paths built from it.
struct Dumper {
    std::ostream& os;
    std::string name;

    void head(std::string_view comp) { os << name << '%' << comp << " = "; }
    void operator()(std::string_view comp, i4 x) { head(comp); os << x << '\n'; }
    void operator()(std::string_view comp, r4 x) { head(comp); put_real(os, x); os << '\n'; }
    void operator()(std::string_view comp, lg x) { head(comp); os << (x ? 'T' : 'F') << '\n'; }
    template <std::size_t N>
    void operator()(std::string_view comp, const kstr::Text<N>& x) {
        head(comp);
        put_text(os, x);
        os << '\n';
    }
    // More specialised than the nested-record template below, so arrays end up here. Just the
    // extents are written and not the elements: a 100 by 20 array gives (100,20), one without
    // storage gives absent.
    template <class T, int R>
    void operator()(std::string_view comp, const kstr::Array<T, R>& a) {
        head(comp);
        if (!a.allocated()) {
            os << "absent\n";
            return;
        }
        os << '(';
        for (int k = 1; k <= R; ++k) os << (k > 1 ? "," : "") << a.size(k);
        os << ")\n";
    }
    // The nested record gets no line of its own. A second visitor with the longer path walks its
    // components, to any depth: with name g and comp model, the lines start with g%model%. The
    // outer name is left alone, so the components that follow keep the shorter path.
    template <class Rec>
    void operator()(std::string_view comp, const Rec& nested) {
        std::string path = name;
        path += '%';
        path.append(comp);
        Dumper sub{os, std::move(path)};
        fields(sub, nested);
    }
};

// ---------------------------------------------------------------------------
// Element-wise operators.

std::string shape_text(kstr::i8 n1, kstr::i8 n2) {
    // The same form as the extents in a dump, for example (100,20), used in the messages about
    // operands that do not match.
    std::ostringstream os;
    os << '(' << n1 << ',' << n2 << ')';
    return os.str();
}
// map_binary also calls this when just one operand has storage, so an absent matrix is given as a
// word and size() is not asked.
std::string shape_text(const Array2<r4>& a) {
    return a.allocated() ? shape_text(a.size(1), a.size(2)) : std::string("absent");
}

// f(x) over the matrix of a.
template <class Fn>
Array2<r4> map_unary(const Array2<r4>& a, Fn f) {
    // out starts without storage and is returned that way for an absent operand, so an operator on
    // a record without a matrix gives another such record and does not fail.
    Array2<r4> out;
    if (!a.allocated()) return out;
    out.allocate(a.size(1), a.size(2));
    const r4* pa = a.data();
    r4* po = out.data();
    // size() without an axis is the element count of the whole matrix. As out has the extents of
    // a, one flat index addresses the same element in both.
    const kstr::i8 n = a.size();
    for (kstr::i8 i = 0; i < n; ++i) po[i] = f(pa[i]);
    return out;
}

// f(x, y) over the matrices of a and b, which must have one shape.
template <class Fn>
Array2<r4> map_binary(std::string_view op, const Array2<r4>& a, const Array2<r4>& b, Fn f) {
    // Extents are compared axis by axis because equal counts are not enough: (2,6) and (3,4) both
    // have 12 elements, yet a flat loop would pair the wrong ones. Two absent operands pass and
    // give an absent result; a single absent one is fatal.
    if (a.allocated() != b.allocated() ||
        (a.allocated() && (a.size(1) != b.size(1) || a.size(2) != b.size(2))))
        kstr::fatal(op, "operands of different extents ", shape_text(a), " and ", shape_text(b));
    Array2<r4> out;
    if (!a.allocated()) return out;
    out.allocate(a.size(1), a.size(2));
    const r4* pa = a.data();
    const r4* pb = b.data();
    r4* po = out.data();
    const kstr::i8 n = a.size();
    // The element of a is the first argument of f, which matters for differences and quotients.
    for (kstr::i8 i = 0; i < n; ++i) po[i] = f(pa[i], pb[i]);
    return out;
}

// Takes over the storage of m by move. nt, ng and dt are not derived from the matrix or the
// operands. A caller who wants them must set them one by one, since copytype_shot2d on the result
// would replace the whole record and drop data again.
shot2d with_data(Array2<r4>&& m) {
    shot2d s;
    s.data = std::move(m);
    return s;
}
// The counterpart of with_data for images: illum, the flags, the sizes and the index ranges are
// those of a fresh record.
image2d with_image(Array2<r4>&& m) {
    image2d g;
    g.image = std::move(m);
    return g;
}

}  // namespace

// ===========================================================================
// Copies.  The scalars go into a fresh record first, so src may be dst.

namespace {
// The listed members of src in a fresh record.
template <class R, class... M>
void copy_members(const R& src, R& dst, M... m) {
    // m are pointers to members, possibly of different types; the fold assigns them one after
    // another.
    R t;
    ((t.*m = src.*m), ...);
    // Replaces dst as a whole. A member that was not listed does not keep its old value in dst but
    // takes that of the fresh record, and arrays dst held before are gone.
    dst = std::move(t);
}

// The members of the copied rows of R's key table and its copied_too.
template <class R>
void copy_keyed(const R& src, R& dst) {
    R t;
    // The lambdas are generic because groups and rows may differ in type. row.copied is tested at
    // run time, so the assignment has to compile for rows that are not copied too.
    param::each(param::table<R>::groups, [&](const auto& g) {
        param::each(g, [&](const auto& row) {
            if (row.copied) t.*row.member = src.*row.member;
        });
    });
    // These are bare member pointers without a flag, so all of them are copied.
    param::each(param::table<R>::copied_too, [&](auto m) { t.*m = src.*m; });
    dst = std::move(t);
}

// NZW, then the nested model.
template <class W>
void copy_water(const W& src, W& dst) {
    W t;
    // This call has to come first. It assigns the whole of t, and a model filled in before it
    // would be overwritten by that of a fresh record.
    copy_keyed(src, t);
    copy_keyed(src.model, t.model);
    dst = std::move(t);
}
}  // namespace

// For this group the key table of each record type decides what is copied. To carry a further
// member over, change its row or copied_too, not these functions.
void copytype_fd2d(const fd2d& src, fd2d& dst) { copy_keyed(src, dst); }
void copytype_fd3d(const fd3d& src, fd3d& dst) { copy_keyed(src, dst); }
void copytype_source(const source& src, source& dst) { copy_keyed(src, dst); }
void copytype_model2d(const model2d& src, model2d& dst) { copy_keyed(src, dst); }
void copytype_model3d(const model3d& src, model3d& dst) { copy_keyed(src, dst); }
void copytype_water_model2d(const water_model2d& src, water_model2d& dst) { copy_water(src, dst); }
void copytype_water_model3d(const water_model3d& src, water_model3d& dst) { copy_water(src, dst); }
void copytype_km2d(const km2d& src, km2d& dst) { copy_keyed(src, dst); }
void copytype_km3d(const km3d& src, km3d& dst) { copy_keyed(src, dst); }
void copytype_gdm2d(const gdm2d& src, gdm2d& dst) { copy_keyed(src, dst); }
void copytype_gdm3d(const gdm3d& src, gdm3d& dst) { copy_keyed(src, dst); }

// Carries over the header of a gather and none of its arrays. Positions and traces that dst held
// are dropped, so fill them after this call, not before.
void copytype_shot2d(const shot2d& src, shot2d& dst) {
    copy_members(src, dst, &shot2d::nt, &shot2d::ng, &shot2d::dt);
}
void copytype_shot3d(const shot3d& src, shot3d& dst) {
    copy_members(src, dst, &shot3d::nt, &shot3d::ng, &shot3d::dt);
}
// The multi-source record has the source count ns besides the receiver count ng, and both are
// carried over.
void copytype_ms_shot2d(const ms_shot2d& src, ms_shot2d& dst) {
    copy_members(src, dst, &ms_shot2d::nt, &ms_shot2d::ns, &ms_shot2d::ng, &ms_shot2d::dt);
}
void copytype_ms_shot3d(const ms_shot3d& src, ms_shot3d& dst) {
    copy_members(src, dst, &ms_shot3d::nt, &ms_shot3d::ns, &ms_shot3d::ng, &ms_shot3d::dt);
}
// theta_x1 and xref_1 stay 0.
void copytype_pw1_shot2d(const pw1_shot2d& src, pw1_shot2d& dst) {
    using R = pw1_shot2d;
    copy_members(src, dst, &R::nt, &R::proid, &R::ng, &R::dt, &R::zp1);
}
// theta_x1, xref_1, theta_y1 and yref_1 stay 0.
void copytype_pw1_shot3d(const pw1_shot3d& src, pw1_shot3d& dst) {
    using R = pw1_shot3d;
    copy_members(src, dst, &R::nt, &R::proid, &R::ng, &R::dt, &R::zp1);
}
// Unlike the pw1 copies, this one keeps theta_x1 and xref_1 along with zp1. The arrays of the
// second wave, zp2, theta_x2 and xref_2, are not copied.
void copytype_pw2_shot2d(const pw2_shot2d& src, pw2_shot2d& dst) {
    using R = pw2_shot2d;
    copy_members(src, dst, &R::nt, &R::proid, &R::ng, &R::dt, &R::zp1, &R::theta_x1, &R::xref_1);
}
void copytype_pw2_shot3d(const pw2_shot3d& src, pw2_shot3d& dst) {
    using R = pw2_shot3d;
    copy_members(src, dst, &R::nt, &R::proid, &R::ng, &R::dt, &R::zp1, &R::theta_x1, &R::theta_y1, &R::xref_1,
                 &R::yref_1);
}
// Takes the flags, the illumination order, the sizes and the index ranges. image and illum
// themselves are not copied, so dst describes an image it does not yet hold.
void copytype_image2d(const image2d& src, image2d& dst) {
    using R = image2d;
    copy_members(src, dst, &R::IsIllum, &R::IsIllumReceiver, &R::IsPreStackImg, &R::Illum_Order, &R::nx, &R::nz,
                 &R::ix1, &R::ix2, &R::iz1, &R::iz2);
}
// As for image2d, with ny and the range iy1 to iy2 added.
void copytype_image3d(const image3d& src, image3d& dst) {
    using R = image3d;
    copy_members(src, dst, &R::IsIllum, &R::IsIllumReceiver, &R::IsPreStackImg, &R::Illum_Order, &R::nx, &R::ny,
                 &R::nz, &R::ix1, &R::ix2, &R::iy1, &R::iy2, &R::iz1, &R::iz2);
}

// ===========================================================================
// Releases.

void deallocate_2d_coord(coord2d& c) {
    // Each line is a group with its own test: proid answers for ng, sid for gid and xs for the
    // other positions and t. The counts npro, ngmax and ng_total keep their values, so they say
    // nothing about whether the arrays are still there.
    KSTR_GROUP(deallocate_and_free_1d_2i, c.proid, c.ng);
    KSTR_GROUP(deallocate_and_free_2d_2i, c.sid, c.gid);
    KSTR_GROUP(deallocate_and_free_2d_5r, c.xs, c.zs, c.xg, c.zg, c.t);
}

void deallocate_3d_coord(coord3d& c) {
    KSTR_GROUP(deallocate_and_free_1d_2i, c.proid, c.ng);
    KSTR_GROUP(deallocate_and_free_2d_2i, c.sid, c.gid);
    // With ys and yg the real group grows from five arrays to seven, hence the other service.
    KSTR_GROUP(deallocate_and_free_2d_7r, c.xs, c.ys, c.zs, c.xg, c.yg, c.zg, c.t);
}

// proid and sid are released separately here, so either may be present without the other; xs
// answers for zs.
void deallocate_eik_2d_coord(eik_coord2d& c) {
    KSTR_GROUP(deallocate_and_free_1d_1i, c.proid);
    KSTR_GROUP(deallocate_and_free_1d_1i, c.sid);
    KSTR_GROUP(deallocate_and_free_1d_2r, c.xs, c.zs);
}

void deallocate_eik_3d_coord(eik_coord3d& c) {
    KSTR_GROUP(deallocate_and_free_1d_1i, c.proid);
    KSTR_GROUP(deallocate_and_free_1d_1i, c.sid);
    KSTR_GROUP(deallocate_and_free_1d_3r, c.xs, c.ys, c.zs);
}

// The source counts nsrc join proid and ng in one group. delay, polarity and tg share the two axes
// of the positions and are released with them, on the word of xs.
void deallocate_ms2d_coord(ms_coord2d& c) {
    KSTR_GROUP(deallocate_and_free_1d_3i, c.proid, c.nsrc, c.ng);
    KSTR_GROUP(deallocate_and_free_2d_2i, c.sid, c.gid);
    KSTR_GROUP(deallocate_and_free_2d_7r, c.xs, c.zs, c.xg, c.zg, c.delay, c.polarity, c.tg);
}

void deallocate_ms3d_coord(ms_coord3d& c) {
    KSTR_GROUP(deallocate_and_free_1d_3i, c.proid, c.nsrc, c.ng);
    KSTR_GROUP(deallocate_and_free_2d_2i, c.sid, c.gid);
    KSTR_GROUP(deallocate_and_free_2d_9r, c.xs, c.ys, c.zs, c.xg, c.yg, c.zg, c.delay, c.polarity,
               c.tg);
}

// Arrays are grouped by rank as well as by use: the wave parameters zp1, theta_x1 and xref_1 have
// one axis, the receiver positions and t have two. proid and ng are tested apart, unlike in
// coord2d.
void deallocate_pw1_2d_coord(pw1_coord2d& c) {
    KSTR_GROUP(deallocate_and_free_1d_1i, c.proid);
    KSTR_GROUP(deallocate_and_free_1d_1i, c.ng);
    KSTR_GROUP(deallocate_and_free_2d_1i, c.gid);
    KSTR_GROUP(deallocate_and_free_1d_3r, c.zp1, c.theta_x1, c.xref_1);
    KSTR_GROUP(deallocate_and_free_2d_3r, c.xg, c.zg, c.t);
}

void deallocate_pw1_3d_coord(pw1_coord3d& c) {
    KSTR_GROUP(deallocate_and_free_1d_1i, c.proid);
    KSTR_GROUP(deallocate_and_free_1d_1i, c.ng);
    KSTR_GROUP(deallocate_and_free_2d_1i, c.gid);
    // The 3D case adds theta_y1 and yref_1 to the wave parameters; zp1 answers for all five.
    KSTR_GROUP(deallocate_and_free_1d_5r, c.zp1, c.theta_x1, c.xref_1, c.theta_y1, c.yref_1);
    KSTR_GROUP(deallocate_and_free_2d_4r, c.xg, c.yg, c.zg, c.t);
}

// The first wave has one axis and the second has two, so they cannot share a service. t has two
// axes as well and goes with the second wave, which means that zp2 decides for it.
void deallocate_pw2_2d_coord(pw2_coord2d& c) {
    KSTR_GROUP(deallocate_and_free_1d_1i, c.proid);
    KSTR_GROUP(deallocate_and_free_1d_1i, c.ng);
    KSTR_GROUP(deallocate_and_free_2d_1i, c.gid);
    KSTR_GROUP(deallocate_and_free_1d_3r, c.zp1, c.theta_x1, c.xref_1);
    KSTR_GROUP(deallocate_and_free_2d_4r, c.zp2, c.theta_x2, c.xref_2, c.t);
}

void deallocate_pw2_3d_coord(pw2_coord3d& c) {
    KSTR_GROUP(deallocate_and_free_1d_1i, c.proid);
    KSTR_GROUP(deallocate_and_free_1d_1i, c.ng);
    KSTR_GROUP(deallocate_and_free_2d_1i, c.gid);
    KSTR_GROUP(deallocate_and_free_1d_5r, c.zp1, c.theta_x1, c.xref_1, c.theta_y1, c.yref_1);
    // zp2 answers for the other four parameters of the second wave and for t.
    KSTR_GROUP(deallocate_and_free_2d_6r, c.zp2, c.theta_x2, c.xref_2, c.theta_y2, c.yref_2, c.t);
}

// In a single gather the receiver arrays have one axis, against two in pw1_coord2d. data is a
// group of its own and may be present without positions.
void deallocate_pw1_2d_shot(pw1_shot2d& s) {
    KSTR_GROUP(deallocate_and_free_1d_2r, s.xg, s.zg);
    KSTR_GROUP(deallocate_and_free_1d_1i, s.gid);
    KSTR_GROUP(deallocate_and_free_2d_1r, s.data);
}

void deallocate_pw1_3d_shot(pw1_shot3d& s) {
    KSTR_GROUP(deallocate_and_free_1d_3r, s.xg, s.yg, s.zg);
    KSTR_GROUP(deallocate_and_free_1d_1i, s.gid);
    KSTR_GROUP(deallocate_and_free_2d_1r, s.data);
}

// There are no receiver positions to release here: the second wave, with zp2 as its first array,
// takes their place beside gid and data.
void deallocate_pw2_2d_shot(pw2_shot2d& s) {
    KSTR_GROUP(deallocate_and_free_1d_1i, s.gid);
    KSTR_GROUP(deallocate_and_free_1d_3r, s.zp2, s.theta_x2, s.xref_2);
    KSTR_GROUP(deallocate_and_free_2d_1r, s.data);
}

void deallocate_pw2_3d_shot(pw2_shot3d& s) {
    KSTR_GROUP(deallocate_and_free_1d_1i, s.gid);
    // Five arrays, as theta_y2 and yref_2 come in with the third dimension.
    KSTR_GROUP(deallocate_and_free_1d_5r, s.zp2, s.theta_x2, s.xref_2, s.theta_y2, s.yref_2);
    KSTR_GROUP(deallocate_and_free_2d_1r, s.data);
}

// wavelet is the one array released here; NW, DTW and FREQ stay as they are.
void deallocate_source(source& src) { if_present(src.wavelet); }

// The spectrum and the topography are released independently, so one may be present without the
// other.
void deallocate_km2d(km2d& km) {
    if_present(km.wavelet_spectrum);
    if_present(km.topo);
}

void deallocate_km3d(km3d& km) {
    if_present(km.wavelet_spectrum);
    if_present(km.topo);
}

// The four position arrays stand or fall with xs, while data is tested by itself, so a record with
// positions but no traces is handled too.
void deallocate_shot2d(shot2d& s) {
    KSTR_GROUP(deallocate_and_free_1d_4r, s.xs, s.zs, s.xg, s.zg);
    KSTR_GROUP(deallocate_and_free_2d_1r, s.data);
}

void deallocate_shot3d(shot3d& s) {
    KSTR_GROUP(deallocate_and_free_1d_6r, s.xs, s.ys, s.zs, s.xg, s.yg, s.zg);
    KSTR_GROUP(deallocate_and_free_2d_1r, s.data);
}

// itopo has one axis in 2D and two in 3D, which is why the two releases name different services.
void deallocate_fd2d(fd2d& fd) { KSTR_GROUP(deallocate_and_free_1d_1i, fd.itopo); }
void deallocate_fd3d(fd3d& fd) { KSTR_GROUP(deallocate_and_free_2d_1i, fd.itopo); }

void deallocate_gdm2d(gdm2d& gdm) {
    if_present(gdm.wavelet_spectrum);
    if_present(gdm.topo);
}

void deallocate_gdm3d(gdm3d& gdm) {
    if_present(gdm.wavelet_spectrum);
    if_present(gdm.topo);
}

// The arrays named here are released one at a time and not as a group, so a model may hold any
// selection of them, for example vel without vp and vs. NX, NZ and the spacings stay valid for a
// later refill.
void deallocate_model2d(model2d& m) {
    if_present(m.vel);
    if_present(m.refl);
    if_present(m.lambda);
    if_present(m.mu);
    if_present(m.vp);
    if_present(m.den);
    if_present(m.vs);
}

void deallocate_model3d(model3d& m) {
    if_present(m.vel);
    if_present(m.refl);
    if_present(m.den);
    if_present(m.vp);
    if_present(m.mu);
    if_present(m.vs);
    if_present(m.lambda);
}

// Calls the release of each part in turn. None of them depends on another, so a part without
// arrays does not hold back the rest.
void deallocate_gdmod2d(gdmod2d& g) {
    deallocate_gdm2d(g.gdm);
    deallocate_model2d(g.model);
    deallocate_fd2d(g.fd);
    deallocate_source(g.src);
}

void deallocate_gdmod3d(gdmod3d& g) {
    deallocate_gdm3d(g.gdm);
    deallocate_model3d(g.model);
    deallocate_fd3d(g.fd);
    deallocate_source(g.src);
}

// work and grid are separate groups, so a record that has just one of them is released correctly.
// The sizes and index ranges are kept.
void deallocate_ref2d(ref2d& r) {
    KSTR_GROUP(deallocate_and_free_1d_1i, r.top_row);
    KSTR_GROUP(deallocate_and_free_1d_4r, r.xs, r.zs, r.xg, r.zg);
    KSTR_GROUP(deallocate_and_free_2d_1r, r.work);
    KSTR_GROUP(deallocate_and_free_2d_1r, r.grid);
}

// Every rank but that of the positions rises by one against ref2d: top_row has two axes, work and
// grid have three.
void deallocate_ref3d(ref3d& r) {
    KSTR_GROUP(deallocate_and_free_2d_1i, r.top_row);
    KSTR_GROUP(deallocate_and_free_1d_6r, r.xs, r.ys, r.zs, r.xg, r.yg, r.zg);
    KSTR_GROUP(deallocate_and_free_3d_1r, r.work);
    KSTR_GROUP(deallocate_and_free_3d_1r, r.grid);
}

// For callers that hold the three records separately and not inside one joint record. The order of
// the calls has no effect on the result, as they share no arrays here.
void deallocate_fd2d_m2d_s(fd2d& fd, model2d& model, source& src) {
    deallocate_fd2d(fd);
    deallocate_model2d(model);
    deallocate_source(src);
}

void deallocate_fd3d_m3d_s(fd3d& fd, model3d& model, source& src) {
    deallocate_fd3d(fd);
    deallocate_model3d(model);
    deallocate_source(src);
}

void deallocate_km2d_m2d_s(km2d& km, model2d& model, source& src) {
    deallocate_km2d(km);
    deallocate_model2d(model);
    deallocate_source(src);
}

void deallocate_km3d_m3d_s(km3d& km, model3d& model, source& src) {
    deallocate_km3d(km);
    deallocate_model3d(model);
    deallocate_source(src);
}

// Releases the same three kinds of parts as deallocate_gdmod2d, which also takes an fd2d.
void deallocate_gdm2d_m2_s(gdm2d& gdm, model2d& model, source& src) {
    deallocate_gdm2d(gdm);
    deallocate_model2d(model);
    deallocate_source(src);
}

// ===========================================================================
// Element-wise operators.

shot2d shot2d_add(const shot2d& a, const shot2d& b) {
    // The name given to map_binary appears in the fatal message, so it should follow the function
    // if that is renamed.
    return with_data(map_binary("shot2d_add", a.data, b.data, [](r4 x, r4 y) { return x + y; }));
}
shot2d shot2d_shot_sub_shot(const shot2d& a, const shot2d& b) {
    return with_data(map_binary("shot2d_shot_sub_shot", a.data, b.data, [](r4 x, r4 y) { return x - y; }));
}
// The scalar is on the left: r = 1 and x = 3 give -2, where shot2d_shot_sub_real gives 2.
shot2d shot2d_real_sub_shot(r4 r, const shot2d& a) {
    return with_data(map_unary(a.data, [r](r4 x) { return r - x; }));
}
shot2d shot2d_shot_sub_real(const shot2d& a, r4 r) {
    return with_data(map_unary(a.data, [r](r4 x) { return x - r; }));
}
// Raises each sample to the power p; it is not the exponential function. With p = 2, 3 becomes 9.
// With p = 0.5, 4 becomes 2, but a negative sample gives NaN, as pow does for a fractional power.
shot2d shot2d_exp(const shot2d& a, r4 p) {
    return with_data(map_unary(a.data, [p](r4 x) { return std::pow(x, p); }));
}

// Adds the image matrices only. The result has no illum, even if both operands have one.
image2d image2d_add(const image2d& a, const image2d& b) {
    return with_image(map_binary("image2d_add", a.image, b.image, [](r4 x, r4 y) { return x + y; }));
}
image2d image2d_img_sub_img(const image2d& a, const image2d& b) {
    return with_image(map_binary("image2d_img_sub_img", a.image, b.image, [](r4 x, r4 y) { return x - y; }));
}
// Multiplies element by element; this is not a matrix product, so both operands need the same
// extents.
image2d image2d_img_times_img(const image2d& a, const image2d& b) {
    return with_image(map_binary("image2d_img_times_img", a.image, b.image, [](r4 x, r4 y) { return x * y; }));
}
image2d image2d_real_times_img(r4 r, const image2d& a) {
    return with_image(map_unary(a.image, [r](r4 x) { return r * x; }));
}
// b is the divisor and its zeros are not screened: by float division 1/0 gives inf and 0/0 gives
// NaN, and the loop goes on.
image2d image2d_img_divide_img(const image2d& a, const image2d& b) {
    return with_image(
        map_binary("image2d_img_divide_img", a.image, b.image, [](r4 x, r4 y) { return x / y; }));
}
image2d image2d_img_divide_array(const image2d& a, kstr::View<const r4, 2> m) {
    // An absent image counts as 0 by 0, so it matches only a view whose extents are both zero;
    // with any other view the call is fatal.
    const kstr::i8 n1 = a.image.allocated() ? a.image.size(1) : 0;
    const kstr::i8 n2 = a.image.allocated() ? a.image.size(2) : 0;
    if (m.n[0] != n1 || m.n[1] != n2)
        kstr::fatal("image2d_img_divide_array", "operands of different extents ", shape_text(a.image), " and ",
                    shape_text(m.n[0], m.n[1]));
    image2d g;
    // Reached without storage only if the view is empty too; the result is then a fresh record
    // with an absent image.
    if (!a.image.allocated()) return g;
    g.image.allocate(n1, n2);
    const r4* pa = a.image.data();
    r4* po = g.image.data();
    for (kstr::i8 j = 1; j <= n2; ++j)
        for (kstr::i8 i = 1; i <= n1; ++i) {
            // i and j count from 1 and the image is stored column by column, so its flat index
            // starts at 0: with n1 = 100, element (3, 2) is at 2 + 100 * 1 = 102. The view is read
            // through its own (i, j) index, so nothing is assumed about its storage.
            const kstr::i8 k = (i - 1) + n1 * (j - 1);
            po[k] = pa[k] / m(i, j);
        }
    return g;
}
// An elementwise power as in shot2d_exp, for the image matrix.
image2d image2d_exp(const image2d& a, r4 p) {
    return with_image(map_unary(a.image, [p](r4 x) { return std::pow(x, p); }));
}

// ===========================================================================
// Dump.

#define KSTR_DATATYPE_DUMP_DEF(T)                                   \
    void dump(std::ostream& os, const T& r, std::string_view name) { \
        Dumper d{os, std::string(name)};                            \
        fields(d, r);                                               \
    }                                                               \
    std::string dump_string(const T& r, std::string_view name) {    \
        std::ostringstream os;                                      \
        dump(os, r, name);                                          \
        return os.str();                                            \
    }
// Defines dump() and dump_string() for each type in the record list. A type added to that list
// also needs a fields() overload above, or this line fails to compile. dump_string() goes through
// dump(), so both give the same text.
KSTR_DATATYPE_RECORDS(KSTR_DATATYPE_DUMP_DEF)
#undef KSTR_DATATYPE_DUMP_DEF

}  // namespace module_datatype
