#pragma once

// The value-tree form of any record: include this (it brings nlohmann::json)
// only where a tree is needed.

#include "kalvera_platform/json/tree_sink.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_platform::json {

template <class T>
[[nodiscard]] nlohmann::json to_tree(const T& value) {
    TreeSink sink;
    put(sink, value);
    return sink.take();
}

}  // namespace kalvera_platform::json
