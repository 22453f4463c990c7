#include "common/Conversions.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

using namespace sonivane;

TEST(Conversions, TimeTextTable) {
    struct Case {
        std::int32_t ms;
        const char* text;
    } times[] = {
        {0, "0:00"}, {65400, "1:05"}, {62700, "1:02"}, {125400, "2:05"}, {3723000, "62:03"}};
    for (const Case& c : times)
        EXPECT_EQ(TimeText(c.ms), QString::fromLatin1(c.text)) << c.ms;
}

// Ties go to the even neighbour, as the window's pixel and volume arithmetic expects; values
// beyond the type stay at its bounds instead of wrapping.
TEST(Conversions, CIntRoundsTiesToEvenAndSaturates) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const struct {
        double v;
        std::int32_t i;
        std::int16_t i16;
    } cases[] = {
        {0.0, 0, 0},
        {1.4, 1, 1},
        {1.6, 2, 2},
        {2.5, 2, 2},
        {3.5, 4, 4},
        {-0.5, 0, 0},
        {-2.5, -2, -2},
        {-3.5, -4, -4},
        {32767.4, 32767, 32767},
        {40000.0, 40000, 32767},
        {-40000.0, -40000, -32768},
        {1e12, kMax, 32767},
        {-1e12, kMin, -32768},
        {std::numeric_limits<double>::infinity(), kMax, 32767},
        {-std::numeric_limits<double>::infinity(), kMin, -32768},
        {std::nan(""), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CInt(c.v), c.i) << c.v;
        EXPECT_EQ(CInt16(c.v), c.i16) << c.v;
    }
}

// The channel's answers and the settings file's values are read by their leading number.
TEST(Conversions, LeadingNumberTable) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"1234", 1234}, {"  56  ", 56}, {"3.5abc", 3.5}, {"-2", -2}, {"+7", 7},  {".5", 0.5},
        {"1.2.3", 1.2}, {"12:34", 12},  {"1e5", 1},      {"007", 7}, {"", 0},    {"abc", 0},
        {"-", 0},       {".", 0},       {"-.", 0},       {"x12", 0}, {"1,5", 1}, {"\t9\n", 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeadingNumber(QString::fromLatin1(c.text)), c.value) << c.text;
}
