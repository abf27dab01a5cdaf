// Main of the serial tests: fatal errors throw kstr::fatal_error so that error
// paths can be tested with EXPECT_THROW.
#include <gtest/gtest.h>

#include "kstr_base.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kstr::set_fatal_handler(kstr::throwing_fatal_handler);
    return RUN_ALL_TESTS();
}
