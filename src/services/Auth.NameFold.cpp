/*
 * Turns a user name into a comparison key: valid UTF-8 is decoded, weighed character by character
 * and encoded again, while other text takes a plain upper-casing path.
 */
#include "services/Auth.NameFold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/os/Os.Text.h"

namespace {

struct TWeight {
    uint16_t Character;
    uint16_t Weight;
};

// Written by scripts/name-fold-table from the database's own weights.
constexpr TWeight WEIGHTS[] = {
#include "services/Auth.NameFold.Table.inc"
};

// The binary search needs WEIGHTS sorted by Character; a character without a row keeps its own
// value.
char32_t WeightOf(char32_t c) {
    if (c > 0xFFFF) return 0xFFFD;
    const auto found = std::lower_bound(std::begin(WEIGHTS), std::end(WEIGHTS), c,
                                        [](const TWeight& w, char32_t v) { return w.Character < v; });
    return found != std::end(WEIGHTS) && found->Character == c ? found->Weight : c;
}

} // namespace

std::string FoldName(std::string_view name) {
    if (!IsValidUtf8(name)) {
        std::string upper = UpperCase(name);
        while (!upper.empty() && upper.back() == ' ')
            upper.pop_back();
        return upper;
    }
    std::u32string weights;
    for (size_t i = 0; i < name.size();)
        weights.push_back(WeightOf(*DecodeUtf8(name, i)));
    // Trimmed after weighing, so that characters whose weight is a space go too.
    while (!weights.empty() && weights.back() == U' ')
        weights.pop_back();
    std::string folded;
    for (char32_t w : weights)
        AppendUtf8(folded, w);
    return folded;
}
