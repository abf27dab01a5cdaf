// Composition of small arrays: vectors and 2 x 2 matrices from scalars, joins
// of two vectors into one vector or into the columns of a matrix, and joins of
// matrices and vectors by columns. Values are copied unchanged; a count below
// zero counts as zero. Subroutines write only the elements named and leave
// the rest of their output; functions return a new array.
//
// Vector joins: fun_v1 / sub_v2 place x(1..p) then y(1..q); fun_v2 / sub_v1
// place t elements, x(1..p) then y(1..t - p) (q is not read); sub_v3 joins
// whole vectors. Matrix joins take the row count from out's first extent and
// the column counts from the inputs; sub_v1 puts x in column 1 and the matrix
// after it, sub_v2 the matrix first and x in the column after its last.
#pragma once

#include "kstr_base.hpp"

namespace module_array_compose {

kstr::Array<kstr::i4, 1> compose_2v_to_1a_int_fun(kstr::i4 a, kstr::i4 b);
void compose_2v_to_1a_int_sub(kstr::i4 a, kstr::i4 b, kstr::View<kstr::i4, 1> out);
kstr::Array<kstr::i4, 1> compose_3v_to_1a_int_fun(kstr::i4 a, kstr::i4 b, kstr::i4 c);
void compose_3v_to_1a_int_sub(kstr::i4 a, kstr::i4 b, kstr::i4 c, kstr::View<kstr::i4, 1> out);
kstr::Array<kstr::i4, 2> compose_4v_to_1a_int_fun(kstr::i4 a, kstr::i4 b, kstr::i4 c, kstr::i4 d);
void compose_4v_to_1a_int_sub(kstr::i4 a, kstr::i4 b, kstr::i4 c, kstr::i4 d, kstr::View<kstr::i4, 2> out);
kstr::Array<kstr::i4, 1> compose_2_1d_to_1_1d_int_fun_v1(kstr::View<const kstr::i4, 1> x,
                                                         kstr::View<const kstr::i4, 1> y, kstr::i4 p, kstr::i4 q);
kstr::Array<kstr::i4, 1> compose_2_1d_to_1_1d_int_fun_v2(kstr::View<const kstr::i4, 1> x,
                                                         kstr::View<const kstr::i4, 1> y, kstr::i4 p, kstr::i4 q,
                                                         kstr::i4 t);
void compose_2_1d_to_1_1d_int_sub_v1(kstr::View<const kstr::i4, 1> x, kstr::View<const kstr::i4, 1> y, kstr::i4 p,
                                     kstr::i4 q, kstr::i4 t, kstr::View<kstr::i4, 1> out);
void compose_2_1d_to_1_1d_int_sub_v2(kstr::View<const kstr::i4, 1> x, kstr::View<const kstr::i4, 1> y, kstr::i4 p,
                                     kstr::i4 q, kstr::View<kstr::i4, 1> out);
void compose_2_1d_to_1_1d_int_sub_v3(kstr::View<const kstr::i4, 1> x, kstr::View<const kstr::i4, 1> y,
                                     kstr::View<kstr::i4, 1> out);
kstr::Array<kstr::i4, 2> compose_2_1d_to_1_2d_int_fun(kstr::View<const kstr::i4, 1> x,
                                                      kstr::View<const kstr::i4, 1> y, kstr::i4 r);
void compose_2_1d_to_1_2d_int_sub(kstr::View<const kstr::i4, 1> x, kstr::View<const kstr::i4, 1> y,
                                  kstr::View<kstr::i4, 2> out);
void compose_1_1d_and_1_2d_to_1_2d_int_sub_v1(kstr::View<const kstr::i4, 1> x, kstr::View<const kstr::i4, 2> m,
                                              kstr::View<kstr::i4, 2> out);
void compose_1_1d_and_1_2d_to_1_2d_int_sub_v2(kstr::View<const kstr::i4, 2> m, kstr::View<const kstr::i4, 1> x,
                                              kstr::View<kstr::i4, 2> out);
void compose_2_2d_to_1_2d_int_sub(kstr::View<const kstr::i4, 2> m1, kstr::View<const kstr::i4, 2> m2,
                                  kstr::View<kstr::i4, 2> out);

kstr::Array<kstr::r4, 1> compose_2v_to_1a_real_fun(kstr::r4 a, kstr::r4 b);
void compose_2v_to_1a_real_sub(kstr::r4 a, kstr::r4 b, kstr::View<kstr::r4, 1> out);
kstr::Array<kstr::r4, 1> compose_3v_to_1a_real_fun(kstr::r4 a, kstr::r4 b, kstr::r4 c);
void compose_3v_to_1a_real_sub(kstr::r4 a, kstr::r4 b, kstr::r4 c, kstr::View<kstr::r4, 1> out);
kstr::Array<kstr::r4, 2> compose_4v_to_1a_real_fun(kstr::r4 a, kstr::r4 b, kstr::r4 c, kstr::r4 d);
void compose_4v_to_1a_real_sub(kstr::r4 a, kstr::r4 b, kstr::r4 c, kstr::r4 d, kstr::View<kstr::r4, 2> out);
kstr::Array<kstr::r4, 1> compose_2_1d_to_1_1d_real_fun_v1(kstr::View<const kstr::r4, 1> x,
                                                          kstr::View<const kstr::r4, 1> y, kstr::i4 p, kstr::i4 q);
kstr::Array<kstr::r4, 1> compose_2_1d_to_1_1d_real_fun_v2(kstr::View<const kstr::r4, 1> x,
                                                          kstr::View<const kstr::r4, 1> y, kstr::i4 p, kstr::i4 q,
                                                          kstr::i4 t);
void compose_2_1d_to_1_1d_real_sub_v1(kstr::View<const kstr::r4, 1> x, kstr::View<const kstr::r4, 1> y, kstr::i4 p,
                                      kstr::i4 q, kstr::i4 t, kstr::View<kstr::r4, 1> out);
void compose_2_1d_to_1_1d_real_sub_v2(kstr::View<const kstr::r4, 1> x, kstr::View<const kstr::r4, 1> y, kstr::i4 p,
                                      kstr::i4 q, kstr::View<kstr::r4, 1> out);
void compose_2_1d_to_1_1d_real_sub_v3(kstr::View<const kstr::r4, 1> x, kstr::View<const kstr::r4, 1> y,
                                      kstr::View<kstr::r4, 1> out);
kstr::Array<kstr::r4, 2> compose_2_1d_to_1_2d_real_fun(kstr::View<const kstr::r4, 1> x,
                                                       kstr::View<const kstr::r4, 1> y, kstr::i4 r);
void compose_2_1d_to_1_2d_real_sub(kstr::View<const kstr::r4, 1> x, kstr::View<const kstr::r4, 1> y,
                                   kstr::View<kstr::r4, 2> out);
void compose_1_1d_and_1_2d_to_1_2d_real_sub_v1(kstr::View<const kstr::r4, 1> x, kstr::View<const kstr::r4, 2> m,
                                               kstr::View<kstr::r4, 2> out);
void compose_1_1d_and_1_2d_to_1_2d_real_sub_v2(kstr::View<const kstr::r4, 2> m, kstr::View<const kstr::r4, 1> x,
                                               kstr::View<kstr::r4, 2> out);
void compose_2_2d_to_1_2d_real_sub(kstr::View<const kstr::r4, 2> m1, kstr::View<const kstr::r4, 2> m2,
                                   kstr::View<kstr::r4, 2> out);
}  // namespace module_array_compose
