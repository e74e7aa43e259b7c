/*
 * Checks UTF-8 scalar counting, the white space test, and the trimming and splitting of text by
 * Unicode white space, including malformed bytes and blank input.
 */
#include "util/unicode.h"

#include <gtest/gtest.h>

namespace {

using namespace util::unicode;

TEST(Unicode, CountsScalarsNotBytes) {
    EXPECT_EQ(scalar_count(""), 0u);
    EXPECT_EQ(scalar_count("abc"), 3u);
    EXPECT_EQ(scalar_count("é語😀"), 3u);
    // Invalid bytes count one each: a stray continuation, a truncated lead,
    // an overlong form and an encoded surrogate.
    EXPECT_EQ(scalar_count("\x80"), 1u);
    // E8 opens a three-byte sequence whose last byte is absent, so E8 and AA count separately: 1
    // for a, plus 2.
    EXPECT_EQ(scalar_count("a\xE8\xAA"), 3u);
    EXPECT_EQ(scalar_count("\xC0\xAF"), 2u);
    EXPECT_EQ(scalar_count("\xED\xA0\x80"), 3u);
}

TEST(Unicode, WhiteSpaceProperty) {
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000',
                       U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'})
        EXPECT_TRUE(is_white_space(c)) << uint32_t(c);
    // Zero-width characters such as U+200B and U+FEFF do not have the White_Space property, so
    // they must not separate words.
    for (char32_t c : {U'a', U'\u200b', U'\u180e', U'\ufeff', U'\u001c', U'\u2060'})
        EXPECT_FALSE(is_white_space(c)) << uint32_t(c);
}

TEST(Unicode, TrimAndSplit) {
    EXPECT_EQ(trim("\u3000 a b\u00a0\n"), "a b");
    EXPECT_EQ(trim(" \u2029 "), "");
    EXPECT_EQ(trim("x"), "x");
    // Neither the double space nor the white space at the ends may yield an empty part.
    const auto parts = split_white_space("\u2003one  two\u205fthree\t");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "one");
    EXPECT_EQ(parts[1], "two");
    EXPECT_EQ(parts[2], "three");
    EXPECT_TRUE(split_white_space(" \t ").empty());
}

}  // namespace
