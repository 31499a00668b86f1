#include "intake/Zt6300ReceiptParser.h"
#include <gtest/gtest.h>
TEST(Smoke, Builds) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    EXPECT_EQ(p.itemCodeCount(), 125u);
    EXPECT_EQ(p.parse("abc", "", "2024-03-15T10:20:30"), "abc");
}
