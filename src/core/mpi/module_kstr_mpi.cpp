/*
 * Starts and stops MPI, writes console lines, shares work among ranks and carries out the raw
 * broadcasts and sums behind the header's templates. init_mpi fills rank and nsize, which the
 * division routines read without any communication, so it has to run before them. Each rank
 * computes its own share from the same n, and the shares fit together only if all ranks pass equal
 * arguments. Array collectives first turn extents into a count, then check the buffers, then send
 * in chunks. Failed checks end in kstr::fatal, which init_mpi routes to abort_fatal_handler.
 */
#include "module_kstr_mpi.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace module_kstr_mpi {

i4 rank = 0;
i4 nsize = 0;
i4 ierr = 0;

namespace detail {
// 2^30 fits the int count of an MPI call. The value decides how many calls an array takes, so it
// must be equal on all ranks, at least 1 and no more than INT_MAX.
i8 max_chunk = i8{1} << 30;
}

void abort_fatal_handler(const std::string&) {
    // Output is flushed first because neither MPI_Abort nor _Exit promises to write out buffered
    // text.
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    int started = 0, finished = 0;
    MPI_Initialized(&started);
    MPI_Finalized(&finished);
    if (started && !finished) MPI_Abort(MPI_COMM_WORLD, 1);
    std::_Exit(1);
}

void init_mpi() {
    ierr = MPI_Init(nullptr, nullptr);
    ierr = MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    ierr = MPI_Comm_size(MPI_COMM_WORLD, &nsize);
    kstr::set_fatal_handler(abort_fatal_handler);
}

void stop_mpi() {
    // Collective: a rank that never gets here keeps the others waiting.
    ierr = MPI_Barrier(MPI_COMM_WORLD);
    ierr = MPI_Finalize();
}

// ---------------------------------------------------------------------------
// Free-form lines.
namespace detail {

void line_builder::text(std::string_view t) {
    // The blank depends on the previous item: "a", 5, "b" gives a blank, "a", eleven blanks, "5
    // b".
    if (after_value) s += ' ';
    s.append(t);
    after_value = false;
}

void line_builder::integer(i8 v, bool wide) {
    char buf[32];
    // Both widths leave a blank before the longest value: -2147483648 takes 11 of 12 columns, the
    // lowest i8 20 of 21.
    std::snprintf(buf, sizeof buf, wide ? "%21lld" : "%12lld", static_cast<long long>(v));
    s += buf;
    after_value = true;
}

void line_builder::real4(r4 v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%15.7G", static_cast<double>(v));
    s += buf;
    after_value = true;
}

void line_builder::real8(r8 v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%24.15G", v);
    s += buf;
    after_value = true;
}

void line_builder::logical(bool v) {
    s += v ? " T" : " F";
    after_value = true;
}

void write_line(const std::string& line) {
    std::string out = line;
    out += '\n';
    // Text still held by std::cout goes out first, so lines keep their order.
    std::cout.flush();
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace detail

void message_all_c_i_c_c_i_c(text c1, i4 i1, text c2, text c3, i4 i2, text c4) {
    auto trim = [](text t) {
        // A text of blanks only becomes empty; the separators around it are still printed.
        std::size_t m = t.size();
        while (m > 0 && t[m - 1] == ' ') --m;
        return t.substr(0, m);
    };
    print_line(trim(c1), " ", i1, " ", trim(c2), " ", trim(c3), " ", i2, " ", trim(c4));
}

// ---------------------------------------------------------------------------
// Division of work.
namespace {

void need_room(const char* op, const kstr::View<i4, 1>& list, i8 count) {
    if (list.size() < count)
        kstr::fatal(op, "the list holds ", list.size(), " elements, ", count, " needed");
}

// Shared first steps; returns true when the share is already set.
bool divide_small(const char* op, i4 n, i4& count, kstr::View<i4, 1>& list) {
    const i4 k = rank, P = nsize;
    // With n = 2 and P = 4, ranks 0 and 1 get items 1 and 2, ranks 2 and 3 get count 0 and an
    // untouched list. Zero or negative n gives every rank count 0.
    if (n < P) {
        if (k == 0) print_line("WARNING: # of shots ", n, " is less than # of cores", P);
        if (k < n) {
            need_room(op, list, 1);
            count = 1;
            // Fills the whole list, so elements past count also hold this rank's item.
            for (i8 i = 1; i <= list.size(); ++i) list(i) = k + 1;
        } else {
            count = 0;
        }
        return true;
    }
    if (P == 1) {
        need_room(op, list, n);
        count = n;
        for (i4 i = 1; i <= n; ++i) list(i) = i;
        return true;
    }
    return false;
}

}  // namespace

void get_assigned_continue(i4 n, i4& count, kstr::View<i4, 1> list) {
    if (divide_small("get_assigned_continue", n, count, list)) return;
    const i4 k = rank, P = nsize, q = n / P, r = n % P;
    // n = 10, P = 4 gives q = 2, r = 2: the ranks take 1-2, 3-4, 5-7 and 8-10.
    const i4 c = k < P - r ? q : q + 1;
    const i4 s = k < P - r ? k * q : (P - r) * q + (k - (P - r)) * (q + 1);
    need_room("get_assigned_continue", list, c);
    count = c;
    for (i4 i = 1; i <= c; ++i) list(i) = s + i;
}

void get_assigned_evenly(i4 n, i4& count, kstr::View<i4, 1> list) {
    if (divide_small("get_assigned_evenly", n, count, list)) return;
    const i4 k = rank, P = nsize, q = n / P, r = n % P;
    const i4 c = k < P - r ? q : q + 1;
    need_room("get_assigned_evenly", list, c);
    // n = 10, P = 4 deals 1 5, 2 6, 3 7 and 4 8; the leftovers 9 and 10 then go to ranks 2 and 3.
    for (i4 i = 1; i <= q; ++i) list(i) = k + 1 + (i - 1) * P;
    if (c > q) list(q + 1) = P * q + (k - (P - r)) + 1;
    count = c;
}

void assign_model(i4 np, i4& count, i4& offset) {
    const i4 k = rank, P = nsize;
    if (np < P) {
        if (k == 0) print_line("WARNING: # of points ", np, "is less than # of cores", P);
        if (k < np) {
            count = 1;
            offset = k;
        } else {
            // offset keeps the caller's value here and has no meaning.
            count = 0;
        }
        return;
    }
    if (P == 1) {
        count = np;
        offset = 0;
        return;
    }
    const i4 q = np / P, r = np % P;
    // Longer blocks come first, unlike in get_assigned_continue: np = 10, P = 4 gives counts 3, 3,
    // 2, 2 and offsets 0, 3, 6, 8.
    if (k < r) {
        count = q + 1;
        offset = k * (q + 1);
    } else {
        count = q;
        offset = r + k * q;
    }
}

void map_model(i4 a1, i4 a2, i4 b1, i4 b2, i4& np, kstr::View<i4, 1> alist, kstr::View<i4, 1> blist) {
    const i8 na = a2 >= a1 ? i8{a2} - a1 + 1 : 0;
    const i8 nb = b2 >= b1 ? i8{b2} - b1 + 1 : 0;
    const i8 n = na * nb;
    if (n > INT32_MAX) kstr::fatal("map_model", n, " points exceed the 32-bit count");
    np = static_cast<i4>(n);
    if (rank == 0) print_line("The total number of points ==", np);
    need_room("map_model", alist, n);
    need_room("map_model", blist, n);
    i8 m = 0;
    // 64-bit counters can step past a range that ends at the largest i4. Ranges 1..2 and 5..7 give
    // (1,5), (1,6), (1,7), (2,5), (2,6), (2,7).
    for (i8 i = a1; i < a1 + na; ++i)
        for (i8 j = b1; j < b1 + nb; ++j) {
            ++m;
            alist(m) = static_cast<i4>(i);
            blist(m) = static_cast<i4>(j);
        }
}

// ---------------------------------------------------------------------------
// Collectives.
namespace detail {

i8 element_count(const char* op, const i4* ext, int d) {
    i8 c = 1;
    for (int k = 0; k < d; ++k) {
        // Checked for each extent, so a zero earlier in the list does not hide a negative one.
        if (ext[k] < 0)
            kstr::fatal(op, "negative extent n", k + 1, " = ", ext[k]);
        if (__builtin_mul_overflow(c, i8{ext[k]}, &c))
            kstr::fatal(op, "element count overflows 64 bits");
    }
    return c;
}

void check_buffer(const char* op, const void* p, i8 capacity, bool contiguous, i8 count) {
    // Nothing will be read or written, so even an absent array passes.
    if (count == 0) return;
    if (!contiguous) kstr::fatal(op, "array is not contiguous");
    if (capacity >= 0 && capacity < count)
        kstr::fatal(op, "array holds ", capacity, " elements, the extents ask for ", count);
    if (!p) kstr::fatal(op, "array is absent");
}

void bcast_raw(void* p, i8 count, MPI_Datatype t, std::size_t size) {
    char* b = static_cast<char*>(p);
    i8 done = 0;
    // Runs at least once, so a zero count still makes one call. The count must match on all ranks,
    // or their calls no longer pair up.
    do {
        const int c = static_cast<int>(std::min(count - done, max_chunk));
        ierr = MPI_Bcast(b ? b + done * static_cast<i8>(size) : nullptr, c, t, 0, MPI_COMM_WORLD);
        done += c;
    } while (done < count);
}

void reduce_raw(const char* op, const void* send, void* recv, i8 count, MPI_Datatype t, std::size_t size,
                bool all) {
    // MPI forbids the same buffer on both sides here. sum_arrays passes a null recv on ranks that
    // receive nothing, which skips the test.
    if (recv && count > 0 && send == recv) kstr::fatal(op, "send and recv must be different arrays");
    const char* s = static_cast<const char*>(send);
    char* r = static_cast<char*>(recv);
    const i8 step = static_cast<i8>(size);
    i8 done = 0;
    do {
        // The minimum is taken in 64 bits before narrowing. Sums are per element, so chunks are
        // independent: count 5 with max_chunk 2 goes out as 2, 2, 1 from offsets 0, 2, 4.
        const int c = static_cast<int>(std::min(count - done, max_chunk));
        const void* sp = s ? s + done * step : nullptr;
        void* rp = r ? r + done * step : nullptr;
        if (all)
            ierr = MPI_Allreduce(sp, rp, c, t, MPI_SUM, MPI_COMM_WORLD);
        else
            ierr = MPI_Reduce(sp, rp, c, t, MPI_SUM, 0, MPI_COMM_WORLD);
        done += c;
    } while (done < count);
}

}  // namespace detail

}  // namespace module_kstr_mpi
