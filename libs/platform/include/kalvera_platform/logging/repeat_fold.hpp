#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kalvera_platform/logging/log.hpp"

namespace kalvera_platform::logging {

// Every record written through a Logger passes the process-wide fold.
//
// Folds repeated log records: the first record of a kind is written, the same
// record again within the minute after it is only counted, and once that
// minute is over the count is written as one line of its own. A failure that
// repeats a thousand times a second then costs two lines a minute instead of
// filling the disk. A kind is the target, the level and the whole record text
// (message and fields): records that differ in any field are different kinds.
//
// The owner brings the time (monotonic milliseconds) and writes what the
// answers say; the fold itself writes nothing and takes no lock.
class RepeatFold {
public:
    static constexpr std::int64_t kWindowMs = 60'000;
    // Kinds followed at once; records beyond them are written unfolded.
    static constexpr std::size_t kMaxKinds = 1024;

    // The count of a record held back during its minute.
    struct Summary {
        std::string target;
        Level level = Level::info;
        std::string text;        // the record's text
        std::uint64_t more = 0;  // how often it came again after it was written
    };

    struct Verdict {
        bool write = true;               // write the record itself
        std::vector<Summary> summaries;  // counts whose minute is over, to write first
    };

    // Takes one record at `now_ms`.
    [[nodiscard]] Verdict admit(std::string_view target, Level level, std::string_view text, std::int64_t now_ms);

    // The counts whose minute is over at `now_ms`; their kinds are forgotten.
    [[nodiscard]] std::vector<Summary> expire(std::int64_t now_ms);

    // Forgets every kind and its count.
    void clear();

private:
    struct Kind {
        std::string target;
        Level level = Level::info;
        std::size_t text_offset = 0;  // where the record text begins in the key
        std::int64_t written_ms = 0;
        std::uint64_t more = 0;
    };

    std::unordered_map<std::string, Kind> kinds_;
    std::int64_t next_expiry_ms_ = INT64_MAX;
};

// The line that stands for the held-back records:
// "<record> … 570 weitere Male in der letzten Minute".
[[nodiscard]] std::string repeat_summary_text(std::string_view text, std::uint64_t more);

namespace detail {

// The clock (monotonic milliseconds) that times the process-wide fold; a test
// sets its own, an empty function puts the steady clock back. Either way the
// records counted so far are forgotten.
void set_repeat_clock(std::function<std::int64_t()> clock);

}  // namespace detail

}  // namespace kalvera_platform::logging
