// Per-gather image and illumination files.
#include "module_utility_output.hpp"

#include "module_global.hpp"
#include "module_io.hpp"
#include "module_kstr_mpi.hpp"
#include "module_string.hpp"

namespace module_utility {

using kstr::i4;
using kstr::lg;
using kstr::r4;
using kstr::str400;
using kstr::View;

namespace {

// prefix + id + "_ix_" + ix1 + "_" + ix2, each stage built by filename from the last.
str400 name_2d(std::string_view prefix, i4 id, i4 ix1, i4 ix2, std::string_view tail) {
    // filename returns a new text, so s can be both its input and its target. The tail ends the
    // name for a 2D file, or leads on to the y window when name_3d calls.
    str400 s = module_string::filename(prefix, id, "_ix_");
    s = module_string::filename(s.view(), ix1, "_");
    return module_string::filename(s.view(), ix2, tail);
}

// Both y bounds follow "_iy_", while the x bounds share one "_ix_": prefix "il", id 3, columns 11
// to 40 and 5 to 24 give "il3_ix_11_40_iy_5_iy_24.bin".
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

void output_prestack_image_2d(lg isprestack, std::string_view prefix, i4 id, View<const r4, 2> image, i4, i4, i4 e1,
                              i4 e2) {
    // The name carries the id alone, so calls with the same prefix and id address the same file
    // whatever their windows.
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

// Takes over the log handle: it is closed here even after a short write, so the caller must not
// use it again. The clock is read first because the text is built from the date and time it stores
// in module_global.
void log_end(std::FILE* log, std::string_view name) {
    module_global::read_clock();
    const std::string text = module_kstr_mpi::free_form("Date ", module_global::date) + "\n" +
                             module_kstr_mpi::free_form("Time ", module_global::time_now) + "\n" +
                             module_kstr_mpi::free_form("All finished!") + "\n";
    // Buffered bytes may reach the disk only at the close, so both results count.
    const bool wrote = std::fwrite(text.data(), 1, text.size(), log) == text.size();
    const bool closed = std::fclose(log) == 0;
    if (!wrote || !closed) kstr::fatal("ERROR: cannot write run log " + std::string(name));
}

}  // namespace module_utility
