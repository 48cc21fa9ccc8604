/*
 * Times named spans of work and reports them to one process-wide layer, which install_span_layer
 * swaps atomically. A Span picks up the layer at construction and reports to that same one in
 * close(), even after a swap. A replaced layer must therefore outlive the spans it accepted.
 */
#include "kalvera_platform/logging/span.hpp"

namespace kalvera_platform::logging {

namespace {

std::atomic<SpanLayer*>& installed() {
    static std::atomic<SpanLayer*> layer{nullptr};
    return layer;
}

}  // namespace

SpanLayer* install_span_layer(SpanLayer* layer) noexcept { return installed().exchange(layer); }

SpanLayer* span_layer() noexcept { return installed().load(std::memory_order_acquire); }

std::uint64_t whole_micros(std::chrono::steady_clock::duration elapsed) noexcept {
    // A negative count would wrap to a huge unsigned value.
    if (elapsed.count() <= 0) return 0;
    // Truncating a positive tick count to microseconds keeps it positive.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

Span::Span(std::string_view name) noexcept : name_(name) {
    SpanLayer* layer = span_layer();
    if (layer == nullptr) return;
    try {
        if (!layer->on_new_span(name_)) return;
    } catch (...) {
        return;
    }
    layer_ = layer;
    // The clock starts after on_new_span, so the layer's own work isn't measured.
    started_ = std::chrono::steady_clock::now();
}

void Span::close() noexcept {
    SpanLayer* layer = layer_;
    if (layer == nullptr) return;
    // Cleared before reporting, so a second close() does nothing.
    layer_ = nullptr;
    const std::uint64_t micros = whole_micros(std::chrono::steady_clock::now() - started_);
    try {
        layer->on_close(name_, micros);
    } catch (...) {
        // A layer's failure never reaches the measured work.
    }
}

}  // namespace kalvera_platform::logging
