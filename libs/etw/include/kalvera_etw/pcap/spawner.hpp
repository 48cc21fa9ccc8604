#pragma once

// The capture tool's list of capture interfaces ("--extcap-interfaces"). The
// tool belongs to the other operating system's edition; nothing here calls
// list_interfaces on its own.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_platform/helper_proto.hpp"

namespace kalvera_etw::pcap::spawner {

using kalvera_platform::helper_proto::PcapInterface;

// Runs the tool with the single argument "--extcap-interfaces" and reads its
// list; the operating system's error text when it cannot be run.
[[nodiscard]] std::expected<std::vector<PcapInterface>, std::string> list_interfaces(const std::string& tool_path);

// The interfaces of the tool's output, sorted by number without repeats;
// lines that cannot be used are skipped.
[[nodiscard]] std::vector<PcapInterface> parse_extcap_interfaces(std::string_view text);

// The value of "{name=…}" in a line: the text after the first "{name=" up to
// the next "}".
[[nodiscard]] std::optional<std::string> field(std::string_view line, std::string_view name);

}  // namespace kalvera_etw::pcap::spawner
