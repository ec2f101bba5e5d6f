#include <cmath>

#include "util/Tools.h"

namespace Vesk {

int32_t Tools::GetNearestPower2(int32_t num) {
    if (num <= 0) return 0;
    // Single precision throughout, as the scripts' tables were computed: the logarithm is taken
    // in double and rounded to float, then divided by ln 2 rounded to float.
    const float lnNum = static_cast<float>(std::log(static_cast<double>(static_cast<float>(num))));
    const float exponent = std::ceil(lnNum / 0.6931472f);
    const float power = static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
    if (power > 1073741824.0f) throw std::out_of_range("no power of two above " + std::to_string(num) + " fits an int");
    return static_cast<int32_t>(power);
}

bool Tools::CheckPow2(int32_t num) { return num > 0 && num <= (1 << 30) && (num & (num - 1)) == 0; }

int32_t Tools::GetGCD(int32_t a, int32_t b) {
    int32_t big = std::max(a, b);
    int32_t small = std::min(a, b);
    if (small < 1) return big;
    int32_t r;
    do {
        r = big % small;
        big = small;
        small = r;
    } while (r > 0);
    return big;
}

int32_t Tools::IntLerp(int32_t from, int32_t to) {
    if (from > to) return from - 1;
    if (from < to) return from + 1;
    return from;
}

uint32_t Tools::MakeDword(uint16_t high, uint16_t low) { return (static_cast<uint32_t>(high) << 16) | low; }
uint16_t Tools::LoWord(uint32_t low) { return static_cast<uint16_t>(low & 0xFFFF); }
uint16_t Tools::HiWord(uint32_t high) { return static_cast<uint16_t>(high >> 16); }
uint64_t Tools::MakeLong(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }
uint32_t Tools::HiInt(uint64_t l) { return static_cast<uint32_t>(l >> 32); }
uint32_t Tools::LowInt(uint64_t l) { return static_cast<uint32_t>(l & 0xFFFFFFFFu); }

int32_t Tools::BitNot(int32_t a) { return ~a; }
int32_t Tools::BitAnd(int32_t a, int32_t b) { return a & b; }
int32_t Tools::BitOr(int32_t a, int32_t b) { return a | b; }
int32_t Tools::BitXor(int32_t a, int32_t b) { return a ^ b; }
// Shifts wrap like 32-bit machine integers: bits leave at the top, the sign fills from the left.
int32_t Tools::BitLShift(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31)); }
int32_t Tools::BitRShift(int32_t a, int32_t b) { return a >> (b & 31); }

float Tools::GetNormalizedAngle(float _anyAngle) {
    float r = std::fmod(_anyAngle, 360.0f);
    return r < 0.0f ? r + 360.0f : r;
}

bool Tools::Probability(float chancePercent) {
    // 2^24 + 1 equally likely steps from 0 to 100, both ends included.
    constexpr uint32_t kSteps = 1u << 24;
    std::uniform_int_distribution<uint32_t> step(0, kSteps);
    const float drawn = static_cast<float>(static_cast<double>(step(ToolsDetail::Random())) * 100.0 / kSteps);
    return chancePercent >= drawn;
}

bool Tools::Probability(uint8_t chancePercent) {
    std::uniform_int_distribution<int> roll(1, 100);
    return roll(ToolsDetail::Random()) <= chancePercent;
}

}  // namespace Vesk
