// The first draw of a process fills the shuffle table whatever the seed: a
// positive seed then gives the sequence of the seed -1 (the table is filled
// from max(-seed, 1) = 1). Its own executable, so that no draw came before.
#include <gtest/gtest.h>

#include "module_math.hpp"

TEST(RandomFreshProcess, FirstDrawFillsTheTable) {
    kstr::i4 s = 5;
    const kstr::r4 want[4] = {0.41599935f, 0.09196489f, 0.75641048f, 0.52970022f};
    for (kstr::r4 w : want) EXPECT_EQ(module_math::ran1(s), w);
}
