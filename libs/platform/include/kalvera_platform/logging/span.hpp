#pragma once

// Spans: named stretches of work, timed from their creation to their close.
// What becomes of a span is the business of the span layer installed for the
// process (the application keeps performance statistics of a fixed set of
// names); without a layer a span costs one atomic load and does nothing.
//
//   {
//       logging::Span span("scan.full_snapshot");
//       auto snapshot = enumerator.snapshot();
//   }  // closed here

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace kalvera_platform::logging {

// Receives the spans of the whole process. Called on whichever thread opens
// or closes a span, so an implementation is thread-safe.
class SpanLayer {
public:
    virtual ~SpanLayer() = default;
    // True when the span named `name` is to be timed; spans answered false
    // are not reported when they close.
    [[nodiscard]] virtual bool on_new_span(std::string_view name) = 0;
    // A timed span has closed after `micros` whole microseconds.
    virtual void on_close(std::string_view name, std::uint64_t micros) = 0;
};

// Installs the layer every span reports to from now on; nullptr removes it.
// The layer must stay alive for as long as spans may report to it (the
// application installs one that lives for the process). Answers the previous one.
SpanLayer* install_span_layer(SpanLayer* layer) noexcept;

// The layer installed now, if any.
[[nodiscard]] SpanLayer* span_layer() noexcept;

// One span. The name is not copied: it must outlive the span (a literal).
class Span {
public:
    explicit Span(std::string_view name) noexcept;
    ~Span() { close(); }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    // Ends the span early; later calls and the destructor do nothing.
    void close() noexcept;

private:
    std::string_view name_;
    SpanLayer* layer_ = nullptr;  // set only while the span is timed
    std::chrono::steady_clock::time_point started_{};
};

// Whole microseconds of a duration, 0 for a negative one.
[[nodiscard]] std::uint64_t whole_micros(std::chrono::steady_clock::duration elapsed) noexcept;

}  // namespace kalvera_platform::logging
