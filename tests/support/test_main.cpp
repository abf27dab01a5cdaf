// Main of the serial tests: fatal errors throw kstr::fatal_error so that error
// paths can be tested with EXPECT_THROW; temporary files go to a scratch
// directory of the process's own, removed at its end (scratch.hpp).
#include <gtest/gtest.h>

#include "kstr_base.hpp"
#include "scratch.hpp"

int main(int argc, char** argv) {
    kstr_test::scratch::adopt(kstr_test::scratch::make(), true);
    ::testing::InitGoogleTest(&argc, argv);
    kstr::set_fatal_handler(kstr::throwing_fatal_handler);
    return RUN_ALL_TESTS();
}
