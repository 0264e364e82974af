// Strict parsing of flashdev's arguments: a value is taken whole or refused.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emulator::flashdev {

// from_chars stops at the first character that is not a digit, so end must reach the end of the
// text: "12x" is refused, as are a sign and a value beyond 64 bits. The prefix is dropped for base
// 16 alone, and a bare "0x" leaves nothing and is refused.
inline std::optional<uint64_t> ParseNumber(std::string_view text, int base = 10) {
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

inline std::optional<double> ParseRate(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 1)
        return std::nullopt;
    return value;
}

inline std::vector<std::string> Split(std::string_view text, char by) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(by, start);
        // Empty parts are kept, so n separators give n + 1 parts: "a,,b" split by a comma gives
        // "a", "" and "b", and an empty text gives one empty part.
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// "BANK:NUMBER", or "sm:NUMBER" for the SmartMedia card.
struct Location {
    bool onCard = false;
    int bank = 0;
    uint64_t number = 0;
};

// Exactly two parts are needed, so "3" and "1:2:3" are refused. "3:17" gives bank 3 and number 17;
// ":17" fails because ParseNumber takes no empty text.
inline std::optional<Location> ParseLocation(std::string_view text) {
    const std::vector<std::string> parts = Split(text, ':');
    if (parts.size() != 2) return std::nullopt;
    Location l;
    if (parts[0] == "sm") {
        l.onCard = true;
    } else {
        const auto bank = ParseNumber(parts[0]);
        if (!bank || *bank > 7) return std::nullopt;
        l.bank = int(*bank);
    }
    const auto number = ParseNumber(parts[1]);
    if (!number || *number > 0xFFFFFFFFull) return std::nullopt;
    l.number = *number;
    return l;
}

}  // namespace emulator::flashdev
