#include "devices/ChduFrame.h"
#include <gtest/gtest.h>
TEST(ChduFrame, Crc) { EXPECT_EQ(CHDU::crc16("123456789"), 0x31C3); }
