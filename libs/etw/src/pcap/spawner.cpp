/*
 * Runs the capture tool, repairs its output to valid UTF-8 and reduces it to a list of numbered
 * interfaces. Each line passes through a prefix check, the field lookup and the number check, and
 * drops out silently at the first that fails. An empty list is therefore a normal result, distinct
 * from the error of a tool that could not be run.
 */
#include "kalvera_etw/pcap/spawner.hpp"

#include <algorithm>

#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera_etw::pcap::spawner {

namespace {

// An optional "+", then one to three digits, at most 255.
std::optional<std::uint8_t> parse_u8(std::string_view text) {
    // Only one plus is dropped: "+7" gives 7, "++7" fails at the second plus, and "+" alone fails
    // the empty check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps the next product small, so a digit string of any length
        // cannot overflow. Leading zeros do not count against the limit.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<std::string> field(std::string_view line, std::string_view name) {
    // The brace and the equals sign are part of the search, so a name matches only as a whole.
    const std::string open = "{" + std::string(name) + "=";
    const auto start = line.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const auto value_start = start + open.size();
    const auto end = line.find('}', value_start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(value_start, end - value_start));
}

std::vector<PcapInterface> parse_extcap_interfaces(std::string_view text) {
    std::vector<PcapInterface> out;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line may lack a line feed. It needs its own case, because npos + 1 wraps to 0
        // and would yield the same text forever.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = kalvera_i18n::text::trim_ascii_space(line);
        if (!line.starts_with("interface ")) continue;
        const auto value = field(line, "value");
        if (!value) continue;
        std::string_view number_text = *value;
        // The last occurrence counts, so a value that repeats the prefix still leaves just its
        // digits. Without the prefix the whole value must be the number.
        if (const auto at = number_text.rfind("USBPcap"); at != std::string_view::npos) {
            number_text = number_text.substr(at + std::string_view("USBPcap").size());
        }
        const auto number = parse_u8(number_text);
        if (!number || *number == 0 || *number > 32) continue;
        auto display = field(line, "display");
        out.push_back({display ? std::move(*display) : "USBPcap" + std::to_string(*number), *number});
    }
    // unique compares only neighbours, so sorting must come first. The stable sort keeps equal
    // numbers in output order, which lets the first line for a number win.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.number == b.number; }),
              out.end());
    return out;
}

std::expected<std::vector<PcapInterface>, std::string> list_interfaces(const std::string& tool_path) {
    auto output = kalvera_platform::os::run_for_output(tool_path, {"--extcap-interfaces"});
    if (!output) return std::unexpected(std::move(output.error()));
    return parse_extcap_interfaces(kalvera_i18n::text::replace_invalid_utf8(output->text));
}

}  // namespace kalvera_etw::pcap::spawner
