#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kalvera_platform::json {

// Builds a value tree (nlohmann::json; its objects keep keys sorted by byte order).
// Floats are stored as the double nearest to their shortest text, so a tree
// prints a 32-bit float the way the text sink does.
class TreeSink {
public:
    TreeSink() = default;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null_value();
    void bool_value(bool value);
    void string_value(std::string_view value);
    void int_value(std::int64_t value);
    void uint_value(std::uint64_t value);
    void f32_value(float value);
    void f64_value(double value);

    [[nodiscard]] const nlohmann::json& tree() const noexcept { return root_; }
    [[nodiscard]] nlohmann::json take() noexcept { return std::move(root_); }

private:
    nlohmann::json& slot();
    void open(nlohmann::json value);

    nlohmann::json root_;
    std::vector<nlohmann::json*> stack_;
    std::string pending_key_;
    bool has_key_ = false;
};

}  // namespace kalvera_platform::json
