#pragma once

// The input of a target that reads a command's argument: the value tree in
// CBOR, which reaches every shape a tree can take, also those JSON text cannot
// spell (byte strings, NaN, texts that are not UTF-8). Seeds are kept as JSON
// (SEEDS_CBOR).

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace fuzz {

inline std::optional<nlohmann::json> value_tree(const std::uint8_t* data, std::size_t size) {
    using Json = nlohmann::json;
    Json tree;
    try {
        // Even without exceptions the CBOR reader throws on a huge declared length.
        tree = Json::from_cbor(data, data + size, /*strict=*/true, /*allow_exceptions=*/false);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (tree.is_discarded()) return std::nullopt;
    return tree;
}

}  // namespace fuzz
