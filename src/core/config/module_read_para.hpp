// Parameter-set readers and the composite readers of each kind of run.
//
// Every reader is collective over MPI_COMM_WORLD: rank 0 alone reads the
// parameter file key by key (each absent key takes its default, some defaults
// follow keys read just before), group by group, and after each group every
// process broadcasts each of its values from rank 0 (texts as 100 characters),
// in one order on every process.  A record that holds arrays is reset first
// (arrays released, default state); fname, other, aperture, nsnr and inv are
// overwritten component by component instead.  The keys of each set, their
// defaults, groups and reading order are its key table,
// module_datatype::param::table<record> (fname: KSTR_FNAME_SLOTS).
//
// The 2D and 3D finite-difference sets refuse IsSaveBC and IsSaveWF both true:
// rank 0 prints "IsSaveBC and IsSaveWF cannot be true at the same time" and the
// whole job ends through the fatal path.
//
// `parfile` is the parameter file's name (module_global::parfile.view() passes;
// leading and trailing blanks are not part of it).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_read_para {

namespace dt = module_datatype;

// Sets.
void readparamfile_sub_fname(std::string_view parfile, dt::fname& fn);
void readparamfile_sub_other(std::string_view parfile, dt::other& oth);
void readparamfile_sub_aperture(std::string_view parfile, dt::aperture& aper);
void readparamfile_sub_source(std::string_view parfile, dt::source& src);
void readparamfile_sub_nsnr(std::string_view parfile, dt::nsnr& ns);
void readparamfile_sub_model2d(std::string_view parfile, dt::model2d& model);
void readparamfile_sub_fd2d(std::string_view parfile, dt::fd2d& fd);
void readparamfile_sub_fd3d(std::string_view parfile, dt::fd3d& fd);
// DY takes the key DX; DZ defaults to DX.
void readparamfile_sub_model3d(std::string_view parfile, dt::model3d& model);
void readparamfile_sub_water_model2d(std::string_view parfile, dt::water_model2d& wm);
void readparamfile_sub_water_model3d(std::string_view parfile, dt::water_model3d& wm);
// NT_CONV defaults to 2*NT-1.
void readparamfile_sub_km2d(std::string_view parfile, dt::km2d& km);
// No NT_CONV key: it stays 0.
void readparamfile_sub_km3d(std::string_view parfile, dt::km3d& km);
void readparamfile_sub_gdm2d(std::string_view parfile, dt::gdm2d& gdm);
void readparamfile_sub_gdm3d(std::string_view parfile, dt::gdm3d& gdm);
void readparamfile_sub_inv(std::string_view parfile, dt::inv& iv);

// Composites: the records are filled in argument order.
void readparamfile_fn_o(std::string_view parfile, dt::fname& fn, dt::other& oth);
void readparamfile_fn_o_a(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper);
void readparamfile_fn_o_m(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::model2d& model);
void readparamfile_nm2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::nsnr& ns);
void readparamfile_gen(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                       dt::source& src, dt::model2d& model);
void readparamfile_a2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                       dt::source& src, dt::fd2d& fd, dt::model2d& model);
void readparamfile_a3d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                       dt::source& src, dt::fd3d& fd, dt::model3d& model);
void readparamfile_eik2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                         dt::model2d& model);
void readparamfile_eik3d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                         dt::model3d& model);
void readparamfile_km2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                        dt::source& src, dt::km2d& km, dt::model2d& model);
void readparamfile_km3d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                        dt::source& src, dt::km3d& km, dt::model3d& model);
void readparamfile_gdm2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                         dt::source& src, dt::gdm2d& gdm, dt::model2d& model);
void readparamfile_gdm3d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::aperture& aper,
                         dt::source& src, dt::gdm3d& gdm, dt::model3d& model);
void readparamfile_lskm2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::inv& iv,
                          dt::aperture& aper, dt::source& src, dt::km2d& km, dt::model2d& model);
void readparamfile_lskm3d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::inv& iv,
                          dt::aperture& aper, dt::source& src, dt::km3d& km, dt::model3d& model);
void readparamfile_lsrtm2d(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::inv& iv,
                           dt::aperture& aper, dt::source& src, dt::fd2d& fd, dt::model2d& model);
void readparamfile_fn_o_i_a_m2(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::inv& iv,
                               dt::aperture& aper, dt::model2d& model);
void readparamfile_fn_o_i_a_m3(std::string_view parfile, dt::fname& fn, dt::other& oth, dt::inv& iv,
                               dt::aperture& aper, dt::model3d& model);

// Key table of the 2D migration runs: every key that readparamfile_a2d reads
// and that such a run uses (a row of the key tables with a meaning), in
// reading order, with its type ("file name", "text", "integer", "real",
// "logical"), unit ("" for none), default ("as KEY" for a default that
// follows another key) and meaning, as the key tables hold them.  The usage
// of lumbrek and the key table of its documentation are made from it.
struct key_doc {
    std::string key, type, unit, def, meaning;
};
std::vector<key_doc> key_docs_a2d();
// The rows as a Markdown table, | key | type | unit | default | meaning |,
// header first, one line each; and as aligned text columns.
std::string key_table_markdown(const std::vector<key_doc>& rows);
std::string key_table_text(const std::vector<key_doc>& rows);
// The value of every key of key_docs_a2d in the records, written as a
// default is (a text without its trailing blanks, T or F, the shortest
// decimal of a number).
std::vector<std::pair<std::string, std::string>> key_values_a2d(const dt::fname& fn, const dt::other& oth,
                                                                const dt::aperture& aper, const dt::source& src,
                                                                const dt::fd2d& fd, const dt::model2d& model);

}  // namespace module_read_para
