#pragma once

// Builders for hand-written descriptor fixtures, and the seed corpus reader.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_testing/language_scope.hpp"

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

inline Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// A descriptor of `type` whose bLength covers the header and `body`.
inline Bytes desc(std::uint8_t type, const Bytes& body = {}) {
    return cat({{static_cast<std::uint8_t>(body.size() + 2), type}, body});
}

inline Bytes interface(std::uint8_t number, std::uint8_t alternate = 0, std::uint8_t endpoints = 0,
                       std::uint8_t cls = 0xFF, std::uint8_t sub = 0, std::uint8_t protocol = 0,
                       std::uint8_t string_index = 0) {
    return {9, 0x04, number, alternate, endpoints, cls, sub, protocol, string_index};
}

inline Bytes endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t max_packet, std::uint8_t interval) {
    return cat({{7, 0x05, address, attributes}, le16(max_packet), {interval}});
}

inline Bytes companion(std::uint8_t max_burst, std::uint8_t attributes, std::uint16_t bytes_per_interval) {
    return cat({{6, 0x30, max_burst, attributes}, le16(bytes_per_interval)});
}

inline Bytes association(std::uint8_t first, std::uint8_t count, std::uint8_t cls = 0x01) {
    return {8, 0x0B, first, count, cls, 0, 0, 0};
}

// A configuration blob whose wTotalLength is exactly its length.
inline Bytes config_blob(std::initializer_list<Bytes> body, std::uint8_t attributes = 0x80, std::uint8_t power = 50) {
    Bytes rest = cat(body);
    return cat({{9, 0x02}, le16(static_cast<std::uint16_t>(9 + rest.size())), {1, 1, 0, attributes, power}, rest});
}

// A BOS blob whose wTotalLength is exactly its length; bNumDeviceCaps is the number of parts.
inline Bytes bos_blob(std::initializer_list<Bytes> capabilities) {
    Bytes rest = cat(capabilities);
    return cat({{5, 0x0F},
                le16(static_cast<std::uint16_t>(5 + rest.size())),
                {static_cast<std::uint8_t>(capabilities.size())},
                rest});
}

// A device capability descriptor: bLength, 0x10, the capability code, `body`.
inline Bytes devcap(std::uint8_t code, const Bytes& body = {}) {
    return cat({{static_cast<std::uint8_t>(body.size() + 3), 0x10, code}, body});
}

inline Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// A seed of the fuzz corpus: hex byte pairs, '#' comments to the end of the line.
inline Bytes read_seed(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    Bytes out;
    std::string line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::size_t i = 0;
        while (i < line.size()) {
            if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
                ++i;
                continue;
            }
            out.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

// The fuzz corpus of all readers; the descriptor parsers' folders are named
// "descriptor_<parser>".
inline std::filesystem::path corpus_dir() {
    return std::filesystem::path(KALVERA_TEST_DATA_DIR) / ".." / ".." / ".." / "fuzz" / "corpus";
}

using LanguageScope = kalvera_testing::LanguageScope;

}  // namespace fixture
