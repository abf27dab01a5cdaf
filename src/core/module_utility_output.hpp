// Per-gather image and illumination files: a gather's local illumination and
// its prestack image, each a headerless float32 grid named by the gather id
// (and, for the illumination, by the window's first and last columns).
#pragma once

#include <string_view>

#include "kstr_base.hpp"

namespace module_utility {

// With isillum and issaveillum: writes illum (e1 by e2) to
// prefix + id + "_ix_" + ix1 + "_" + ix2 + ".bin".
void output_illum_2d(kstr::lg isillum, kstr::lg issaveillum, std::string_view prefix, kstr::i4 id,
                     kstr::View<const kstr::r4, 2> illum, kstr::i4 ix1, kstr::i4 ix2, kstr::i4 e1, kstr::i4 e2);
// With isprestack: writes image (e1 by e2) to prefix + id + ".bin"; ix1, ix2 unused.
void output_prestack_image_2d(kstr::lg isprestack, std::string_view prefix, kstr::i4 id,
                              kstr::View<const kstr::r4, 2> image, kstr::i4 ix1, kstr::i4 ix2, kstr::i4 e1,
                              kstr::i4 e2);
// With isillum and issaveillum: writes illum (e1 by e2 by e3) to
// prefix + id + "_ix_" + ix1 + "_" + ix2 + "_iy_" + iy1 + "_iy_" + iy2 + ".bin".
void output_illum_3d(kstr::lg isillum, kstr::lg issaveillum, std::string_view prefix, kstr::i4 id,
                     kstr::View<const kstr::r4, 3> illum, kstr::i4 ix1, kstr::i4 ix2, kstr::i4 iy1, kstr::i4 iy2,
                     kstr::i4 e1, kstr::i4 e2, kstr::i4 e3);
// With isprestack: writes image (e1 by e2 by e3) under the name pattern of output_illum_3d.
void output_prestack_image_3d(kstr::lg isprestack, std::string_view prefix, kstr::i4 id,
                              kstr::View<const kstr::r4, 3> image, kstr::i4 ix1, kstr::i4 ix2, kstr::i4 iy1,
                              kstr::i4 iy2, kstr::i4 e1, kstr::i4 e2, kstr::i4 e3);

}  // namespace module_utility

#include <cstdio>

namespace module_utility {

// Closes a run log: "Date ", "Time " with the clock read now, then
// "All finished!".  A failed write or close is fatal, naming the file.
void log_end(std::FILE* log, std::string_view name);

}  // namespace module_utility
