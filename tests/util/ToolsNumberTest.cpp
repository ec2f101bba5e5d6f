/*
 * Pins down the integer, bit, angle and chance helpers of Tools, mostly through tables of inputs
 * and expected results. The tables lean towards the ends of the int32 range, zero and negative
 * values, where wrapping, sign extension or rounding in single precision would change the answer.
 * The chance helper is random, so it is checked exactly at its ends and only within wide bounds in
 * between.
 */
#include <climits>
#include <gtest/gtest.h>

#include "util/Tools.h"

namespace Vesk {
namespace {

struct IntCase {
    int32_t in;
    int32_t out;
};

TEST(ToolsNumberTest, NearestPowerOfTwoInSinglePrecision) {
    // The result goes up to the next power, not to the closest one: 5 gives 8 although 4 is
    // nearer. Zero and negative inputs give 0.
    const IntCase cases[] = {{1, 1},
                             {2, 2},
                             {3, 4},
                             {5, 8},
                             {1000, 1024},
                             {1024, 1024},
                             {65537, 131072},
                             {0, 0},
                             {-5, 0},
                             {INT_MIN, 0},
                             {1 << 30, 1 << 30},
                             // 2^30 + 1 rounds to 2^30 as a float, so the float answer is 2^30.
                             {(1 << 30) + 1, 1 << 30}};
    for (auto& c : cases) EXPECT_EQ(Tools::GetNearestPower2(c.in), c.out) << c.in;
    for (int k = 0; k <= 30; ++k) EXPECT_EQ(Tools::GetNearestPower2(1 << k), 1 << k) << k;
    // The input is one above the previous power, the smallest value that must move up: for k = 3
    // it is 4 + 1 = 5, and the answer is 8. For k = 1 it is 2, already a power.
    for (int k = 1; k <= 21; ++k) EXPECT_EQ(Tools::GetNearestPower2((1 << (k - 1)) + 1), 1 << k) << k;
    // Above 2^21 the logarithm of 2^k + 1 rounds to k in single precision, so the float answer
    // is the power just below; the scripts' tables were made with this arithmetic.
    EXPECT_EQ(Tools::GetNearestPower2((1 << 22) + 1), 1 << 22);
    // 4194304 + 2097152 = 6291456 lies far enough above 2^22 for the logarithm to keep its
    // fraction, so this one does go up, to 8388608.
    EXPECT_EQ(Tools::GetNearestPower2((1 << 22) + (1 << 21)), 1 << 23);
    // No power of two above these fits an int.
    EXPECT_THROW(Tools::GetNearestPower2(INT_MAX), std::out_of_range);
    EXPECT_THROW(Tools::GetNearestPower2((1 << 30) + 200), std::out_of_range);
}

TEST(ToolsNumberTest, PowerOfTwoCheck) {
    // INT_MIN has a single bit set and still counts as no power of two, so a bit test alone would
    // not pass. 2^30 + 1 is told apart from 2^30 here, which a float could not do.
    const std::pair<int32_t, bool> cases[] = {{0, false},
                                              {-1, false},
                                              {INT_MIN, false},
                                              {1, true},
                                              {2, true},
                                              {3, false},
                                              {1 << 29, true},
                                              {1 << 30, true},
                                              {(1 << 30) + 1, false},
                                              {INT_MAX, false},
                                              {(1 << 30) - 1, false}};
    for (auto& [n, pow2] : cases) EXPECT_EQ(Tools::CheckPow2(n), pow2) << n;
}

TEST(ToolsNumberTest, GcdAndStepping) {
    struct Case {
        int32_t a, b, gcd;
    };
    // In these rows a first argument of zero or below gives back the second one unchanged: (-4, 6)
    // gives 6 and (INT_MIN, 3) gives 3.
    const Case gcd[] = {{12, 18, 6}, {18, 12, 6}, {0, 5, 5},       {-4, 6, 6},     {7, 7, 7},
                        {17, 5, 1},  {0, 0, 0},   {INT_MIN, 3, 3}, {INT_MAX, 1, 1}};
    for (auto& c : gcd) EXPECT_EQ(Tools::GetGCD(c.a, c.b), c.gcd) << c.a << "," << c.b;
    // The struct is reused, with `gcd` holding the expected result. IntLerp moves the first number
    // one step towards the second, so 5 towards 3 gives 4 and -1 towards -9 gives -2; equal
    // numbers stay put, which also keeps INT_MIN from stepping out of range.
    const Case lerp[] = {{5, 3, 4}, {3, 5, 4}, {4, 4, 4}, {-1, -9, -2}, {INT_MIN, INT_MIN, INT_MIN}};
    for (auto& c : lerp) EXPECT_EQ(Tools::IntLerp(c.a, c.b), c.gcd) << c.a << "," << c.b;
}

TEST(ToolsNumberTest, WordsAndLongs) {
    EXPECT_EQ(Tools::MakeDword(0x1234, 0xABCD), 0x1234ABCDu);
    EXPECT_EQ(Tools::MakeDword(0xFFFF, 0xFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(Tools::LoWord(0x1234ABCD), 0xABCD);
    EXPECT_EQ(Tools::HiWord(0x1234ABCD), 0x1234);
    // Both halves have their top bit set, so a sign extension while joining or splitting them
    // would show up as wrong upper bits.
    EXPECT_EQ(Tools::MakeLong(0x80000001u, 0xFFFFFFFEu), 0x80000001FFFFFFFEull);
    EXPECT_EQ(Tools::HiInt(0x80000001FFFFFFFEull), 0x80000001u);
    EXPECT_EQ(Tools::LowInt(0x80000001FFFFFFFEull), 0xFFFFFFFEu);
}

TEST(ToolsNumberTest, BitsBehaveLike32BitMachineIntegers) {
    struct Case {
        int32_t (*op)(int32_t, int32_t);
        int32_t a, b, out;
    };
    // Shift counts wrap at 32: 33 acts as 1, so 3 becomes 6, and 36 acts as 4, so 256 becomes 16.
    // Right shifts copy the sign bit, which turns INT_MIN shifted by 31 into -1.
    const Case cases[] = {
        {&Tools::BitAnd, 12, 10, 8},         {&Tools::BitOr, 12, 10, 14},         {&Tools::BitXor, 12, 10, 6},
        {&Tools::BitLShift, 1, 31, INT_MIN}, {&Tools::BitLShift, 1, 32, 1},       {&Tools::BitLShift, 3, 33, 6},
        {&Tools::BitLShift, -1, 4, -16},     {&Tools::BitRShift, -8, 1, -4},      {&Tools::BitRShift, INT_MIN, 31, -1},
        {&Tools::BitRShift, 256, 36, 16},    {&Tools::BitRShift, INT_MAX, 30, 1},
    };
    for (auto& c : cases) EXPECT_EQ(c.op(c.a, c.b), c.out) << c.a << " op " << c.b;
    EXPECT_EQ(Tools::BitNot(0), -1);
    EXPECT_EQ(Tools::BitNot(INT_MIN), INT_MAX);
}

TEST(ToolsNumberTest, NormalizedAngle) {
    // Whole turns are added or removed until the angle lies from 0 up to but not including 360:
    // 725.5 - 720 = 5.5, and -10 + 360 = 350.
    const std::pair<float, float> cases[] = {{370, 10},      {-10, 350}, {360, 0},        {-720, 0},
                                             {725.5f, 5.5f}, {0, 0},     {-359.5f, 0.5f}, {359, 359}};
    for (auto& [in, out] : cases) EXPECT_FLOAT_EQ(Tools::GetNormalizedAngle(in), out) << in;
}

TEST(ToolsNumberTest, ProbabilityEnds) {
    int wholeHalf = 0, floatHalf = 0;
    for (int i = 0; i < 2000; ++i) {
        EXPECT_TRUE(Tools::Probability(100.0f));
        EXPECT_FALSE(Tools::Probability(-0.5f));
        // The explicit uint8_t selects the whole-number version, which takes percent as the float
        // one does; values above 100 succeed like 100.
        EXPECT_TRUE(Tools::Probability(uint8_t{100}));
        EXPECT_TRUE(Tools::Probability(uint8_t{255}));
        EXPECT_FALSE(Tools::Probability(uint8_t{0}));
        wholeHalf += Tools::Probability(uint8_t{50});
        floatHalf += Tools::Probability(50.0f);
    }
    // Both draws are uniform: half the tries succeed, far from either end.
    EXPECT_GT(wholeHalf, 700);
    // With 2000 tries at one half the mean is 1000 and the standard deviation about 22, so these
    // bounds lie some 13 deviations out and chance alone will not break them.
    EXPECT_LT(wholeHalf, 1300);
    EXPECT_GT(floatHalf, 700);
    EXPECT_LT(floatHalf, 1300);
}

}  // namespace
}  // namespace Vesk
