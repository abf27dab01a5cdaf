/*
 * Writes 2D and 3D wavefield grids to headerless float32 files, either whole or without a border
 * of nb cells per side. Each snapshot function turns its arguments into a file name and a block,
 * given as cells to skip and cells to write per axis, and write_block does the checking and
 * output. Failures end the run through kstr::fatal.
 */
#include "module_utility_wavefield.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace module_utility {

namespace {

using kstr::i8;

// Writes the cells lo+1 .. lo+m of every axis of p, first axis fastest, as one
// headerless record; the file is created or replaced.
template <int R>
void write_block(const std::string& name, const kstr::View<const r4, R>& p, const std::array<i8, R>& lo,
                 const std::array<i8, R>& m) {
    // Checked before the file is opened, so a block that is too large leaves an existing file
    // untouched. Empty axes are skipped, as they read nothing.
    for (int k = 0; k < R; ++k)
        if (m[k] > 0 && lo[k] + m[k] > p.n[k])
            kstr::fatal("snapshot " + name + ": the grid holds " + std::to_string(p.n[k]) + " cells on axis " +
                        std::to_string(k + 1) + ", the snapshot asks for " + std::to_string(lo[k] + m[k]));
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) kstr::fatal("Cannot open file " + name + " for writing");
    bool ok = true;
    i8 total = 1;
    for (int k = 0; k < R; ++k) total *= std::max<i8>(m[k], 0);
    // An empty block still leaves a file of zero bytes, and the test keeps n1 from being zero in
    // the division below.
    if (total > 0) {
        const i8 n1 = m[0];
        std::vector<r4> column(static_cast<std::size_t>(n1));
        // Columns of the block in column-major order of axes 2 .. R.
        const i8 ncol = total / n1;
        // c is split into one index per axis, axis 2 fastest: with m[1] = 4, column 6 gives index
        // 2 on axis 2 and 1 on axis 3.
        for (i8 c = 0; c < ncol && ok; ++c) {
            i8 off = lo[0] * p.s[0];
            i8 rest = c;
            for (int k = 1; k < R; ++k) {
                off += (lo[k] + rest % m[k]) * p.s[k];
                rest /= m[k];
            }
            const r4* src = p.p + off;
            // Gathered through the stride, since fwrite needs adjacent values.
            for (i8 i = 0; i < n1; ++i) column[i] = src[i * p.s[0]];
            ok = std::fwrite(column.data(), sizeof(r4), column.size(), f) == column.size();
        }
    }
    if (std::fclose(f) != 0) ok = false;
    if (!ok) kstr::fatal("Cannot write file " + name);
}

}  // namespace

std::string snapshot_name(std::string_view prefix, i4 step) {
    // Without a blank, find returns npos and min keeps the whole prefix.
    std::string name(prefix.substr(0, std::min(prefix.find(' '), prefix.size())));
    // A negative step leaves the number out: "snap_" gives "snap_12.bin" for step 12 and
    // "snap_.bin" for -1.
    if (step >= 0) name += std::to_string(step);
    name += ".bin";
    if (name.size() > 400) name.resize(400);
    return name;
}

void snapshot2d_wi_bc(std::string_view prefix, kstr::View<const r4, 2> p, i4 step, i4 n1, i4 n2) {
    write_block<2>(snapshot_name(prefix, step), p, {0, 0}, {n1, n2});
}

void snapshot2d_wo_bc(std::string_view prefix, kstr::View<const r4, 2> p, i4 step, i4 n1, i4 n2, i4 nb) {
    const i8 b = std::max(nb, 0);
    // With n1 = 120 and nb = 10, cells 11 to 110 are written; a border that uses up an axis gives
    // extent 0.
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
