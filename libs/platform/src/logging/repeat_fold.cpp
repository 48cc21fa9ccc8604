/*
 * Holds back repeats of a log record within a time window and reports later how many there were.
 * The first record of a kind is let through and starts the window; further ones just raise a
 * counter. Nothing runs on a timer: admit calls expire first, so a due summary comes out with the
 * next record, whatever its kind.
 */
#include "kalvera_platform/logging/repeat_fold.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kalvera_platform::logging {

namespace {

// Joins target, level digit and text with separators, which account for the 3 extra bytes. For
// target app and a 7-character text, the text starts at offset 6.
std::string key_of(std::string_view target, Level level, std::string_view text) {
    std::string key;
    key.reserve(target.size() + text.size() + 3);
    key.append(target);
    key.push_back('\x1f');
    key.push_back(static_cast<char>('0' + static_cast<int>(level)));
    key.push_back('\x1f');
    key.append(text);
    return key;
}

}  // namespace

RepeatFold::Verdict RepeatFold::admit(std::string_view target, Level level, std::string_view text,
                                      std::int64_t now_ms) {
    Verdict verdict;
    verdict.summaries = expire(now_ms);
    std::string key = key_of(target, level, text);
    if (auto it = kinds_.find(key); it != kinds_.end()) {
        // The window is not extended here; it runs from the record that was written.
        ++it->second.more;
        verdict.write = false;
        return verdict;
    }
    // When the table is full, a new kind is not remembered, so its repeats are not folded.
    if (kinds_.size() < kMaxKinds) {
        const std::size_t offset = key.size() - text.size();
        kinds_.emplace(std::move(key), Kind{std::string(target), level, offset, now_ms, 0});
        next_expiry_ms_ = std::min(next_expiry_ms_, now_ms + kWindowMs);
    }
    return verdict;
}

std::vector<RepeatFold::Summary> RepeatFold::expire(std::int64_t now_ms) {
    std::vector<Summary> due;
    // next_expiry_ms_ is the earliest end of any window, which spares most calls the scan.
    if (now_ms < next_expiry_ms_) return due;
    next_expiry_ms_ = INT64_MAX;
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        const Kind& kind = it->second;
        if (now_ms - kind.written_ms >= kWindowMs) {
            if (kind.more > 0) {
                due.push_back(Summary{kind.target, kind.level, it->first.substr(kind.text_offset), kind.more});
            }
            it = kinds_.erase(it);
        } else {
            next_expiry_ms_ = std::min(next_expiry_ms_, kind.written_ms + kWindowMs);
            ++it;
        }
    }
    return due;
}

void RepeatFold::clear() {
    kinds_.clear();
    next_expiry_ms_ = INT64_MAX;
}

std::string repeat_summary_text(std::string_view text, std::uint64_t more) {
    if (more == 1) return fmt::format("{} … 1 weiteres Mal in der letzten Minute", text);
    return fmt::format("{} … {} weitere Male in der letzten Minute", text, more);
}

}  // namespace kalvera_platform::logging
