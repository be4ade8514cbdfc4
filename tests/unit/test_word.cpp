/*
 * Fails any build whose object words or pointers are not four bytes wide.
 */
#include <gtest/gtest.h>
#include "py/ovconfig.h"

TEST(Build, WordIs32Bits) {
    EXPECT_EQ(sizeof(ov_uint_t), 4u);
    EXPECT_EQ(sizeof(void *), 4u);
}
