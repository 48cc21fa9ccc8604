// Spans reach the installed layer once, only when it asked to time them, and
// a failing layer never reaches the measured work.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kalvera_platform/logging/span.hpp"

namespace {
namespace logging_span_test_cases {

namespace logging = kalvera_platform::logging;
using namespace std::chrono_literals;

// Keeps what the layer is told and can fail on request. Both callbacks store the call before they
// throw, so a test can see that a failing call did take place.
class Recorder final : public logging::SpanLayer {
public:
    bool on_new_span(std::string_view name) override {
        opened.emplace_back(name);
        if (throw_on_open) throw std::runtime_error("open");
        // The answer decides whether the span is timed, so a name without the "timed." prefix
        // never comes back through on_close.
        return name.starts_with("timed.");
    }
    void on_close(std::string_view name, std::uint64_t micros) override {
        closed.emplace_back(name, micros);
        if (throw_on_close) throw std::runtime_error("close");
    }
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::uint64_t>> closed;
    bool throw_on_open = false;
    bool throw_on_close = false;
};

class SpanLayerTest : public ::testing::Test {
protected:
    // The layer is installed as a bare pointer to a member, so TearDown has to put the earlier one
    // back before the recorder is destroyed.
    void SetUp() override { previous = logging::install_span_layer(&recorder); }
    void TearDown() override { logging::install_span_layer(previous); }
    Recorder recorder;
    logging::SpanLayer* previous = nullptr;
};

TEST_F(SpanLayerTest, OnlySpansTheLayerAskedForAreReportedOnce) {
    {
        logging::Span timed("timed.work");
        logging::Span untimed("other.work");
        std::this_thread::sleep_for(1ms);
        timed.close();
        // Neither this second close nor the destructors at the end of the scope may add another
        // report.
        timed.close();
    }
    EXPECT_EQ(recorder.opened, (std::vector<std::string>{"timed.work", "other.work"}));
    ASSERT_EQ(recorder.closed.size(), 1u);
    EXPECT_EQ(recorder.closed[0].first, "timed.work");
    // sleep_for waits at least the given time, so 1 ms is a firm lower bound of 1000 microseconds.
    // An upper bound would depend on the load of the machine.
    EXPECT_GE(recorder.closed[0].second, 1'000u);
}

TEST_F(SpanLayerTest, ALayerThatThrowsIsIgnored) {
    recorder.throw_on_open = true;
    EXPECT_NO_THROW({ logging::Span span("timed.a"); });
    EXPECT_TRUE(recorder.closed.empty()) << "a span whose opening failed is not timed";
    recorder.throw_on_open = false;
    recorder.throw_on_close = true;
    EXPECT_NO_THROW({ logging::Span span("timed.b"); });
    // The one entry comes from timed.b, stored before its callback threw.
    EXPECT_EQ(recorder.closed.size(), 1u);
}

TEST_F(SpanLayerTest, WithoutALayerNothingIsReported) {
    logging::install_span_layer(nullptr);
    { logging::Span span("timed.c"); }
    EXPECT_TRUE(recorder.opened.empty());
}

TEST(SpanDurations, AreWholeMicrosecondsAndNeverNegative) {
    // Parts of a microsecond are cut off, so 1999 ns gives 1 and 999 ns gives 0. Negative input
    // becomes 0, where a plain conversion to unsigned would wrap to a huge number. One hour is 3.6
    // billion, more than a signed 32-bit integer holds.
    EXPECT_EQ(logging::whole_micros(std::chrono::nanoseconds(1'999)), 1u);
    EXPECT_EQ(logging::whole_micros(std::chrono::nanoseconds(999)), 0u);
    EXPECT_EQ(logging::whole_micros(std::chrono::nanoseconds(-5'000)), 0u);
    EXPECT_EQ(logging::whole_micros(std::chrono::hours(1)), 3'600'000'000u);
}

}  // namespace logging_span_test_cases
}  // namespace
