#pragma once

// The declaration of the commands (app/src/commands/commands.json) read as the
// page reads it: the declared shapes as TypeScript types, and a check of a JSON
// value against a type all the way down. What the declaration test and the
// tests that build a command's set-up of their own share.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kalvera::testing::wire {

// app/src/commands/commands.json, and its parsed text.
[[nodiscard]] std::filesystem::path declaration_file();
[[nodiscard]] const nlohmann::json& declaration();

// The declared entry of a command; throws std::out_of_range for a name the declaration has not.
[[nodiscard]] const nlohmann::json& declared_command(std::string_view name);

// A declared key without its optional mark (`limit?` is `limit`).
[[nodiscard]] std::string key_of(const std::string& declared);

// A type expression of the declaration: the TypeScript the page's records are
// written in, as far as the shapes use it.
struct WireType {
    enum class Form { Any, String, Number, Boolean, Null, Never, Literal, Named, Array, Tuple, Union, Object, Map };
    struct Key {
        std::string name;
        bool optional = false;
    };
    Form form = Form::Any;
    std::string text;                 // the literal, or the name
    std::vector<WireType> items;      // the arguments, elements, alternatives, or an object's value types
    std::vector<Key> keys;            // an object's keys, one for each item
    std::shared_ptr<WireType> extra;  // an object's further keys (`[key: string]: T`)
};

// Reads one type expression; throws std::invalid_argument on text it cannot read.
[[nodiscard]] WireType read_type(std::string_view text);

// The declared shapes by name: a record's keys become an object type, a shape
// given as one expression that expression; `Qualified<T>` takes one argument.
struct Shape {
    std::vector<std::string> parameters;
    WireType type;
};

[[nodiscard]] const std::map<std::string, Shape>& declared_shapes();

// The faults of `value` against the type expression `type`, one line each,
// with the path of the value below `path`.
[[nodiscard]] std::vector<std::string> shape_faults(const nlohmann::json& value, const std::string& type,
                                                    const std::string& path);

// The type a command rejects with: one sentence (`string`) unless its entry
// declares another ("rejects").
[[nodiscard]] std::string rejection_type(std::string_view command);

// Adds a test failure for each fault of a command's answer (the JSON text it
// answered) against its declared result.
void expect_declared_answer(std::string_view command, const std::string& answer);

// Adds a test failure for each fault of a command's rejection (the JSON text it
// rejected with) against its declared error form.
void expect_declared_rejection(std::string_view command, const std::string& rejection);

}  // namespace kalvera::testing::wire
