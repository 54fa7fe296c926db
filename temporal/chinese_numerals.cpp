#include "temporal/chinese_numerals.h"

#include <array>
#include <utility>
#include <vector>

#include "platform/unicode.h"

namespace temporal {
namespace {

// Longer runs of digits are no number a date or a clock needs.
constexpr std::size_t kMaxDigits = 9;

std::optional<int> numeral_value(char32_t c) {
    static constexpr std::array<std::pair<char32_t, int>, 11> kNumerals = {{
        {U'零', 0},
        {U'〇', 0},
        {U'一', 1},
        {U'二', 2},
        {U'三', 3},
        {U'四', 4},
        {U'五', 5},
        {U'六', 6},
        {U'七', 7},
        {U'八', 8},
        {U'九', 9},
    }};
    for (const auto& [numeral, value] : kNumerals)
        if (numeral == c) return value;
    return std::nullopt;
}

std::optional<int> arabic_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'０' && c <= U'９') return static_cast<int>(c - U'０');
    return std::nullopt;
}

std::optional<int> digit_value(char32_t c) {
    if (const auto value = arabic_value(c)) return value;
    return numeral_value(c);
}

bool is_zero_numeral(char32_t c) { return c == U'零' || c == U'〇'; }

// 十 takes a numeral before it (二十); 廿 and 卅 stand for twenty and thirty whole.
struct Tens {
    char32_t numeral;
    int value;
    bool takes_multiplier;
};

constexpr std::array<Tens, 3> kTens = {{{U'十', 10, true}, {U'廿', 20, false}, {U'卅', 30, false}}};

const Tens* tens_of(char32_t c) {
    for (const auto& tens : kTens)
        if (tens.numeral == c) return &tens;
    return nullptr;
}

// Numerals are written digit by digit only in years (二零一六) and after a zero (零五, 零5);
// 三四 and 三五 are "three or four", "three to five".
bool is_digit_string(const std::vector<char32_t>& chars) {
    std::size_t numerals = 0;
    for (const char32_t c : chars)
        if (numeral_value(c)) ++numerals;
    if (numerals == 0 || chars.size() == 1) return true;
    if (is_zero_numeral(chars[0])) return numerals == 1 || chars.size() == 2;
    return numerals == chars.size() && chars.size() == 4;
}

std::optional<std::int64_t> read_digits(const std::vector<char32_t>& chars) {
    if (chars.size() > kMaxDigits || !is_digit_string(chars)) return std::nullopt;
    std::int64_t value = 0;
    for (const char32_t c : chars) {
        const auto digit = digit_value(c);
        if (!digit) return std::nullopt;
        value = value * 10 + *digit;
    }
    return value;
}

// [numeral] ten [numeral], the numeral after the ten from 1 to 9.
std::optional<std::int64_t> read_with_tens(const std::vector<char32_t>& chars, std::size_t at) {
    const Tens& tens = *tens_of(chars[at]);
    std::int64_t value = tens.value;
    if (at == 1) {
        const auto multiplier = numeral_value(chars[0]);
        if (!tens.takes_multiplier || !multiplier || *multiplier == 0) return std::nullopt;
        value *= *multiplier;
    } else if (at != 0) {
        return std::nullopt;
    }
    if (at + 1 == chars.size()) return value;
    const auto units = numeral_value(chars[at + 1]);
    if (at + 2 != chars.size() || !units || *units == 0) return std::nullopt;
    return value + *units;
}

}  // namespace

std::optional<std::int64_t> read_chinese_numeral(std::string_view text) {
    const std::vector<char32_t> chars = platform::characters_of(text);
    if (chars.empty()) return std::nullopt;
    if (chars.size() == 1 && (chars[0] == U'两' || chars[0] == U'兩')) return 2;
    for (std::size_t i = 0; i < chars.size(); ++i)
        if (tens_of(chars[i]) != nullptr) return read_with_tens(chars, i);
    return read_digits(chars);
}

}  // namespace temporal
