/*
 * Pins how LineReader cuts lines: a CR LF or LF ending is dropped, other carriage returns stay,
 * and an overlong line reads as empty.
 */
#include "base/io.h"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

TEST(LineReader, Rules) {
    std::string longLine(65536, 'x');
    StringReader r("a b \r\n\r\nc\r\r\n" + longLine + "\nafter\nlast\r");
    LineReader lr(r);
    EXPECT_EQ(lr.ReadLine(), "a b ");
    EXPECT_EQ(lr.ReadLine(), "");
    EXPECT_EQ(lr.ReadLine(), "c\r");
    EXPECT_EQ(lr.ReadLine(), "");  // over the limit
    EXPECT_EQ(lr.ReadLine(), "after");
    EXPECT_EQ(lr.ReadLine(), "last\r");  // no line feed: unchanged
    EXPECT_EQ(lr.ReadLine(), "");
    // 65535 bytes plus the line feed still fit.
    StringReader exact(std::string(65535, 'y') + "\n");
    LineReader lr2(exact);
    EXPECT_EQ(lr2.ReadLine().size(), 65535u);
}

}  // namespace
}  // namespace tw
