#include "config/nesting.hpp"

#include <vector>

namespace kalvera_core::config::nesting {

namespace {

// One pass over the text, as TOML reads it: statements line by line, strings
// and comments skipped whole, brackets and braces of values counted.
class Scan {
public:
    Scan(std::string_view text, std::size_t deepest) : text_(text), deepest_(deepest) {}

    bool within() {
        std::size_t table = 0;  // the level of the last table header
        while (skip_blank()) {
            if (text_[at_] == '#') {
                skip_line();
                continue;
            }
            if (text_[at_] == '[') {
                ++at_;
                const bool array = at_ < text_.size() && text_[at_] == '[';
                if (array) ++at_;
                // An array of tables is one level more than a table.
                table = key_parts() + (array ? 1 : 0);
                if (table > deepest_) return false;
                skip_line();
                continue;
            }
            const std::size_t level = table + key_parts();
            if (level > deepest_) return false;
            if (at_ < text_.size() && text_[at_] == '=') {
                ++at_;
                if (!value(level)) return false;
            }
            skip_line();
        }
        return true;
    }

private:
    struct Open {
        bool table;
        std::size_t level;
    };

    // Past spaces and line ends; false at the end of the text.
    bool skip_blank() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
        return at_ < text_.size();
    }

    void skip_line() {
        while (at_ < text_.size() && text_[at_] != '\n') {
            if (text_[at_] == '"' || text_[at_] == '\'') {
                skip_string();
            } else {
                ++at_;
            }
        }
    }

    void skip_comment() {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    }

    // From an opening quote to past its closing one: basic ("…", with
    // backslash escapes) and literal ('…') strings, each also in its
    // three-quote multi-line form.
    void skip_string() {
        const char quote = text_[at_];
        const bool basic = quote == '"';
        const std::string_view three = basic ? std::string_view("\"\"\"") : std::string_view("'''");
        if (text_.substr(at_, 3) == three) {
            at_ += 3;
            while (at_ < text_.size()) {
                if (basic && text_[at_] == '\\') {
                    at_ += 2;
                } else if (text_.substr(at_, 3) == three) {
                    at_ += 3;
                    // Up to two quotes right before the closing three belong to the text.
                    for (int extra = 0; extra < 2 && at_ < text_.size() && text_[at_] == quote; ++extra) ++at_;
                    return;
                } else {
                    ++at_;
                }
            }
            return;
        }
        ++at_;
        while (at_ < text_.size() && text_[at_] != quote && text_[at_] != '\n')
            at_ += basic && text_[at_] == '\\' ? 2 : 1;
        if (at_ < text_.size() && text_[at_] == quote) ++at_;
    }

    // The parts of a (dotted) key up to where it ends: "=" of a key, "]" of
    // a header, or anything that ends a statement or an inline table entry.
    std::size_t key_parts() {
        std::size_t parts = 1;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"' || c == '\'') {
                skip_string();
                continue;
            }
            if (c == '=' || c == ']' || c == '}' || c == ',' || c == '\n' || c == '#') break;
            if (c == '.') ++parts;
            ++at_;
        }
        return parts;
    }

    // A value at `level`: a scalar, or arrays and inline tables to their end.
    // Ends at the line end after the value (a multi-line array spans lines).
    bool value(std::size_t level) {
        std::vector<Open> open;
        // The level of an inline table's entry: the table's own and its key's parts.
        const auto entry = [&](std::size_t table_level) {
            const std::size_t at = table_level + key_parts();
            if (at_ < text_.size() && text_[at_] == '=') ++at_;
            return at;
        };
        std::size_t current = level;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"' || c == '\'') {
                skip_string();
                continue;
            }
            if (c == '#') {
                skip_comment();
                continue;
            }
            if (c == '\n' && open.empty()) return true;
            ++at_;
            if (c == '[') {
                open.push_back({false, current});
                current += 1;
            } else if (c == '{') {
                open.push_back({true, current});
                current = entry(current);
            } else if (c == ',' && !open.empty()) {
                current = open.back().table ? entry(open.back().level) : open.back().level + 1;
            } else if ((c == ']' || c == '}') && !open.empty()) {
                current = open.back().level;
                open.pop_back();
            }
            if (current > deepest_) return false;
        }
        return true;
    }

    std::string_view text_;
    std::size_t deepest_;
    std::size_t at_ = 0;
};

}  // namespace

bool within(std::string_view text, std::size_t deepest) noexcept {
    try {
        return Scan(text, deepest).within();
    } catch (...) {
        // Memory for the open brackets ran out: far too deep in any case.
        return false;
    }
}

}  // namespace kalvera_core::config::nesting
