/*
 * Checks that Latin-1 byte F1 becomes UTF-8 C3 B1 and ASCII stays unchanged.
 */
#include "sim/latin1.h"

#include <gtest/gtest.h>

namespace {

TEST(Latin1, ToUtf8) {
    // The literal is split because the hex escape would otherwise take the a as another digit.
    EXPECT_EQ(sim::latin1_to_utf8("Espa\xF1"
                                  "a"),
              "Espa\xC3\xB1"
              "a");
    EXPECT_EQ(sim::latin1_to_utf8("plain"), "plain");
}

} // namespace
