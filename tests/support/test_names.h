// Names for the cases of parameterised tests (INSTANTIATE_TEST_SUITE_P's last
// argument), so that a test list and a failure name the case itself, as in
// "Releases/NoticeOrder.FollowsTheWindowsFamily/xp", and not its index or a
// dump of its bytes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace test_names {

// A text made a test name: letters and digits kept, each run of anything
// else one '_', none at either end, at most maxLength characters. In a
// printed text (PrintToString's, quoted and escaped) an escape such as \n
// is a gap too.
inline std::string Identifier(std::string_view text, bool printed = false, size_t maxLength = 40) {
    std::string out;
    bool gap = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        if (!std::isalnum(c)) {
            if (printed && c == '\\') ++i;
            gap = !out.empty();
            continue;
        }
        if (gap) out += '_';
        gap = false;
        out += char(c);
        if (out.size() >= maxLength) break;
    }
    return out;
}

// A case of a table: its row, then what it holds, so two rows that read
// alike still differ.
inline std::string Row(size_t index, std::string_view text, bool printed = false) {
    char row[16];
    std::snprintf(row, sizeof row, "%02zu", index);
    const std::string name = Identifier(text, printed);
    return name.empty() ? row : std::string(row) + "_" + name;
}

// Each case by its value as printed: for lists of distinct values (releases,
// modes), whose printed forms differ as identifiers too.
struct ByValue {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return Identifier(::testing::PrintToString(info.param), true);
    }
};

// Each case by its row and its value as printed (a PrintTo of the table's
// own): for tables.
struct ByRow {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return Row(info.index, ::testing::PrintToString(info.param), true);
    }
};

}  // namespace test_names
