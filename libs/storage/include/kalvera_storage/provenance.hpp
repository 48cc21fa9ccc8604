#pragma once

// Quality words and their ranks in SQL: "measured" 0 (strongest) to
// "unavailable" 4 (weakest). An aggregate keeps the weakest, the largest rank.

#include <string>
#include <string_view>

namespace kalvera_storage::provenance {

// A column or alias name of the storage layer's own queries. It can only be
// made from a literal that holds nothing but letters, digits, '_' and '.', so
// nothing from outside ever reaches the SQL text through it.
class SqlName {
public:
    consteval SqlName(const char* text) : text_(text) {
        std::string_view view(text);
        if (view.empty()) throw "an SQL name must not be empty";
        for (char c : view) {
            const bool ok =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
            if (!ok) throw "an SQL name holds only letters, digits, '_' and '.'";
        }
    }
    [[nodiscard]] constexpr std::string_view text() const noexcept { return text_; }

private:
    std::string_view text_;
};

// SQL that yields the rank digit ('0' to '4', as text) of the quality word in
// `expression`; NULL and unknown words give '4'.
[[nodiscard]] std::string rank_of(SqlName expression);

// SQL that yields the quality word of a value whose first character is a rank
// digit; anything else, NULL included, gives 'unavailable'.
[[nodiscard]] std::string quality_of(SqlName expression);

// The rank digit ('0' to '4') of a quality word; an unknown word gives '4'.
[[nodiscard]] constexpr char rank_of_word(std::string_view quality) noexcept {
    if (quality == "measured") return '0';
    if (quality == "reported") return '1';
    if (quality == "derived") return '2';
    if (quality == "estimated") return '3';
    return '4';
}

// The quality word of a rank digit; anything else gives "unavailable".
[[nodiscard]] constexpr std::string_view quality_word(char rank) noexcept {
    switch (rank) {
        case '0':
            return "measured";
        case '1':
            return "reported";
        case '2':
            return "derived";
        case '3':
            return "estimated";
        default:
            return "unavailable";
    }
}

}  // namespace kalvera_storage::provenance
