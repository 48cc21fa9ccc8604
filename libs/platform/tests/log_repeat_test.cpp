// A record that repeats is written once a minute with its count, however
// often it comes; different records never fold into each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/logging/repeat_fold.hpp"
#include "kalvera_testing/log_capture.hpp"

namespace {
namespace log_repeat_test_cases {

namespace logging = kalvera_platform::logging;
using logging::Level;
using logging::RepeatFold;

constexpr std::int64_t kMinute = RepeatFold::kWindowMs;

// One record offered to the fold, and what should come of it.
struct Step {
    std::int64_t at_ms;
    std::string target;
    Level level;
    std::string text;
    bool written;                        // the record itself is written
    std::vector<std::string> summaries;  // the count lines written before it
};

TEST(RepeatFold, WritesTheFirstOfAKindAndCountsTheRestUntilItsMinuteIsOver) {
    const std::string a = "Befund nicht persistiert rule=D-008";
    const std::string b = "Befund nicht persistiert rule=D-011";
    const std::string t = "kalvera::state::diagnostics";
    const std::vector<Step> steps = {
        {0, t, Level::warn, a, true, {}},
        {1, t, Level::warn, a, false, {}},
        {2, t, Level::warn, a, false, {}},
        {3, t, Level::warn, b, true, {}},                          // another field value: another kind
        {4, "kalvera_storage::writer", Level::warn, a, true, {}},  // another target
        {5, t, Level::error, a, true, {}},                         // another level
        {kMinute - 1, t, Level::warn, a, false, {}},
        // The minute of the first is over: its count, then it is written again.
        {kMinute, t, Level::warn, a, true, {a + " … 3 weitere Male in der letzten Minute"}},
        {kMinute + 1, t, Level::warn, a, false, {}},
        // b came once only: no count line for it, and it is forgotten.
        {kMinute + 10, t, Level::warn, b, true, {}},
        {2 * kMinute, t, Level::info, "anderes", true, {a + " … 1 weiteres Mal in der letzten Minute"}},
    };
    RepeatFold fold;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at_ms);
        const auto verdict = fold.admit(step.target, step.level, step.text, step.at_ms);
        EXPECT_EQ(verdict.write, step.written) << step.text;
        std::vector<std::string> lines;
        for (const auto& summary : verdict.summaries) {
            lines.push_back(logging::repeat_summary_text(summary.text, summary.more));
            EXPECT_EQ(summary.target, step.target);
        }
        EXPECT_EQ(lines, step.summaries);
    }
}

// What the log holds after a flood of one record at a given rate for some
// minutes, with a record of its own now and then.
TEST(RepeatedRecords, AFloodAtAnyRateLeavesAFewLinesPerMinute) {
    struct Case {
        const char* name;
        std::int64_t every_ms;  // one failure this often
        int minutes;
    };
    const Case cases[] = {
        {"hundreds a second", 2, 3},
        {"ten a second", 100, 5},
        {"one every twenty seconds", 20'000, 4},
    };
    constexpr logging::Logger kLog{"kalvera::state::diagnostics"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t now = 1'000'000;
        logging::detail::set_repeat_clock([&now] { return now; });
        kalvera_testing::LogCapture log;
        const std::int64_t end = now + c.minutes * kMinute;
        std::uint64_t sent = 0;
        for (; now < end; now += c.every_ms) {
            kLog.warn("Befund nicht persistiert", {{"rule", "D-008"}});
            ++sent;
        }
        kLog.info("Diagnostik beendet");  // after the last minute: the last count comes out
        now += kMinute;
        kLog.info("Diagnostik beendet");

        const auto lines = log.with("Befund nicht persistiert rule=D-008");
        // The record and its count once a minute at most.
        EXPECT_LE(lines.size(), static_cast<std::size_t>(2 * c.minutes + 2));
        std::uint64_t counted = 0;
        for (const auto& line : lines) {
            const auto at = line.find(" … ");
            if (at == std::string::npos) {
                EXPECT_EQ(line, "Befund nicht persistiert rule=D-008");
                ++counted;
            } else {
                counted += std::stoull(line.substr(at + std::string(" … ").size()));
            }
        }
        EXPECT_EQ(counted, sent) << "every record is written or counted";
        EXPECT_EQ(log.entries_with("Befund nicht persistiert").front().target, "kalvera::state::diagnostics");
    }
    logging::detail::set_repeat_clock({});
}

}  // namespace log_repeat_test_cases
}  // namespace
