// The energy budget of the growth watch on energy histories made to order: a
// passive field with a source that never falls quiet stays within it; slow
// growth, from any level and under any tail, leaves it.
#include "elastic_watch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using elastic_watch::EnergyBudget;

// A history of looks every 100 steps over 20,000 steps: the source gives work
// w(t) per step (a pulse over the first 300 steps and a tail of tail per step
// to the end), the field loses a share loss of its energy per look and grows
// by the factor grow per look from step start on, from a seed of seed times
// the pulse's energy.  Returns the step of the first look that is growth, or
// 0.
struct History {
    const char* name;
    double tail, loss, grow, seed;
    int start;
    bool grows;
};
void PrintTo(const History& h, std::ostream* os) { *os << h.name; }

int first_growth(const History& h) {
    EnergyBudget b;
    double field = 0.0, mode = 0.0;
    for (int step = 1; step <= 20000; ++step) {
        const double pulse = step <= 300 ? 1.0 : 0.0;
        // The work of one injection: the change it makes, of either sign.
        const double dw = (pulse + h.tail) * (step % 2 == 0 ? 1.0 : -0.5);
        b.inject(field, field + std::fabs(dw));
        field += std::fabs(dw) * 0.9;  // some of the work goes back out through the source
        if (step == h.start) mode = h.seed * 300.0;
        if (step % 100 != 0) continue;
        field *= 1.0 - h.loss;
        if (step >= h.start) mode *= h.grow;
        const double e = field + mode;
        if (b.grown(e)) return step;
        b.take(e, step);
    }
    return 0;
}

class Budget : public testing::TestWithParam<History> {};
TEST_P(Budget, PassiveStaysGrowthLeaves) {
    const History& h = GetParam();
    const int at = first_growth(h);
    std::printf("MEASURE %s first growth at step %d\n", h.name, at);
    if (!h.grows) {
        EXPECT_EQ(at, 0);
        return;
    }
    ASSERT_GT(at, 0) << "growth passed";
    EXPECT_GT(at, h.start) << h.name;
    EXPECT_LE(at, 20000) << h.name;
}

const History histories[] = {
    // passive: decay through the frame, with and without a tail, no loss at all
    {"decays_quiet", 0.0, 0.05, 1.0, 0.0, 1, false},
    {"decays_tail_1e-5", 1e-5, 0.05, 1.0, 0.0, 1, false},
    {"decays_tail_1e-2", 1e-2, 0.05, 1.0, 0.0, 1, false},
    {"lossless_tail_1e-3", 1e-3, 0.0, 1.0, 0.0, 1, false},
    // growth of 5-10% per look (5e-4 to 1e-3 per step) from 1e-6 to 1e-3 of
    // the pulse, under tails up to 1e-3 of it, late after a quiet decay, or on
    // a grid that loses nothing
    {"slow_growth_tail", 1e-5, 0.05, 1.08, 1e-6, 1000, true},
    {"slower_growth_tail_1e-3", 1e-3, 0.05, 1.05, 1e-3, 2000, true},
    {"late_growth_quiet", 0.0, 0.05, 1.1, 1e-4, 8000, true},
    {"growth_lossless_tail", 1e-4, 0.0, 1.1, 1e-3, 500, true},
};
INSTANTIATE_TEST_SUITE_P(Histories, Budget, testing::ValuesIn(histories),
                         [](const testing::TestParamInfo<History>& i) {
                             std::string s = i.param.name;
                             for (char& c : s)
                                 if (c == '-' || c == '.') c = '_';
                             return s;
                         });

}  // namespace
