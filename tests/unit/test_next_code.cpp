// The next-code record: one outer-heap block holding the options and both names.
#include <gtest/gtest.h>

#include <cstring>

#include "supervisor/port.h"
#include "supervisor/supervisor.h"

TEST(NextCode, StoredInOneBlockAndClearedByAnEmptyRequest) {
    port_heap_init();
    ASSERT_TRUE(supervisor_set_next_code("other.py", "/lib", SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS));
    const supervisor_next_code_info_t *info = supervisor_next_code();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->options, SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
    EXPECT_STREQ(info->filename, "other.py");
    EXPECT_STREQ(info->working_directory, "/lib");
    // The names follow the record in the same block.
    EXPECT_EQ(info->filename, reinterpret_cast<const char *>(info + 1));
    EXPECT_EQ(info->working_directory, info->filename + strlen("other.py") + 1);
    size_t used = port_heap_used();

    ASSERT_TRUE(supervisor_set_next_code("x.py", nullptr, 0));  // replaces: the old block is freed
    EXPECT_EQ(supervisor_next_code()->working_directory, nullptr);
    EXPECT_LE(port_heap_used(), used);

    ASSERT_TRUE(supervisor_set_next_code(nullptr, nullptr, 0));  // no name, no option: cleared
    EXPECT_EQ(supervisor_next_code(), nullptr);
    EXPECT_EQ(port_heap_used(), 0u);

    ASSERT_TRUE(supervisor_set_next_code(nullptr, nullptr, SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR));
    ASSERT_NE(supervisor_next_code(), nullptr);  // an option alone keeps a record with an empty name
    EXPECT_STREQ(supervisor_next_code()->filename, "");
    supervisor_set_next_code(nullptr, nullptr, 0);
}
