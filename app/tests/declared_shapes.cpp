/*
 * Checks JSON answers against type expressions in TypeScript style and turns every mismatch into a
 * test failure. The expressions come from a JSON declaration with a list of commands and a table
 * of named shapes; both are read on first use and kept for the rest of the run. `shape_faults` has
 * `TypeReader` turn the text into a `WireType` tree, then `ShapeCheck` walks tree and value side
 * by side and looks up named types in `declared_shapes`. A malformed type expression throws,
 * whereas a value that does not fit only adds a line to the fault list.
 */
#include "declared_shapes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <utility>

namespace kalvera::testing::wire {

using json = nlohmann::json;

std::filesystem::path declaration_file() { return KALVERA_COMMANDS_JSON; }

// Parsed once, on the first call. If the file is missing or malformed, `json::parse` throws, the
// static stays uninitialised and the next call tries again.
const json& declaration() {
    static const json value = [] {
        std::ifstream in(declaration_file());
        return json::parse(in);
    }();
    return value;
}

// The reference points into the static declaration and stays valid while the tests run. An unknown
// name throws, so a misspelt command cannot pass as one without demands.
const json& declared_command(std::string_view name) {
    for (const auto& command : declaration()["commands"]) {
        if (command["name"] == name) return command;
    }
    throw std::out_of_range("no declared command " + std::string(name));
}

// A trailing question mark marks an optional key: `vid?` gives `vid`, and `vid` stays as it is.
std::string key_of(const std::string& declared) {
    return declared.ends_with('?') ? declared.substr(0, declared.size() - 1) : declared;
}

namespace {

WireType wire_type(WireType::Form form, std::string text = {}, std::vector<WireType> items = {}) {
    WireType type;
    type.form = form;
    type.text = std::move(text);
    type.items = std::move(items);
    return type;
}

// A recursive descent parser that only moves forward: `union_type` calls `postfix`, which calls
// `primary`, which goes back to `union_type` inside brackets. It keeps a view and no copy, so the
// text must outlive the reader.
class TypeReader {
public:
    explicit TypeReader(std::string_view text) : text_(text) {}

    WireType whole() {
        WireType type = union_type();
        skip();
        // Without this check, `string]` would pass as `string` and the rest would be silently
        // dropped.
        if (at_ != text_.size()) fail("unexpected text");
        return type;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::invalid_argument(what + " at " + std::to_string(at_) + " in `" + std::string(text_) + "`");
    }
    void skip() {
        while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    }
    // Skips blanks and consumes `c` only if it comes next. Callers can therefore try one character
    // after another without losing input.
    bool take(char c) {
        skip();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected ") + c);
    }
    std::string word() {
        skip();
        // The cast is needed because `isalnum` is undefined for negative char values. An empty
        // name is refused, so a loop that reads names either moves on or throws.
        const std::size_t from = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) ++at_;
        if (from == at_) fail("expected a name");
        return std::string(text_.substr(from, at_ - from));
    }
    WireType union_type() {
        take('|');  // a leading bar, as formatters write long unions
        WireType first = postfix();
        // A single alternative is returned as it is, so `string` becomes a String and not a Union
        // with one member.
        if (!take('|')) return first;
        WireType either = wire_type(WireType::Form::Union);
        either.items.push_back(std::move(first));
        // The bar has already been taken, so at least one more alternative must follow; `string |`
        // throws.
        do either.items.push_back(postfix());
        while (take('|'));
        return either;
    }
    // Suffixes bind tighter than bars: `string | number[]` is a string or an array of numbers, and
    // `(string | number)[]` needs its parentheses. Each `[]` wraps what was read so far, so
    // `string[][]` is an array of string arrays.
    WireType postfix() {
        WireType type = primary();
        for (;;) {
            skip();
            if (text_.substr(at_).starts_with("[]")) {
                at_ += 2;
                type = wire_type(WireType::Form::Array, {}, {std::move(type)});
            } else {
                return type;
            }
        }
    }
    // The opening bracket has been consumed by the caller. An immediate close gives an empty list,
    // but a comma before the close throws, because another type must follow it.
    std::vector<WireType> arguments(char close) {
        std::vector<WireType> items;
        if (take(close)) return items;
        do items.push_back(union_type());
        while (take(','));
        expect(close);
        return items;
    }
    // Reads up to the closing brace; the caller took the opening one. `keys` and `items` grow
    // together, so entry i of one belongs to entry i of the other, and `check_object` relies on
    // that.
    WireType object() {
        WireType type = wire_type(WireType::Form::Object);
        while (!take('}')) {
            // An index signature such as `[key: string]: number` names no key of its own. Its two
            // words are read and dropped, and the value type goes to `extra`.
            if (take('[')) {
                (void)word();
                expect(':');
                (void)word();
                expect(']');
                expect(':');
                type.extra = std::make_shared<WireType>(union_type());
            } else {
                WireType::Key key{.name = word(), .optional = false};
                key.optional = take('?');
                expect(':');
                type.keys.push_back(std::move(key));
                type.items.push_back(union_type());
            }
            // Members may be parted by a semicolon, a comma or just a blank, and the last one
            // needs no separator.
            if (!take(';')) take(',');
        }
        return type;
    }
    WireType primary() {
        skip();
        if (take('(')) {
            WireType inner = union_type();
            expect(')');
            return inner;
        }
        if (take('{')) return object();
        if (take('[')) return wire_type(WireType::Form::Tuple, {}, arguments(']'));
        if (take('\'')) {
            // The literal runs to the next quote and is taken verbatim, blanks included; there are
            // no escapes.
            const std::size_t end = text_.find('\'', at_);
            if (end == std::string_view::npos) fail("unclosed literal");
            WireType literal = wire_type(WireType::Form::Literal, std::string(text_.substr(at_, end - at_)));
            at_ = end + 1;
            return literal;
        }
        const std::string name = word();
        static const std::map<std::string, WireType::Form, std::less<>> kPlain{
            {"string", WireType::Form::String},   {"number", WireType::Form::Number},
            {"boolean", WireType::Form::Boolean}, {"null", WireType::Form::Null},
            {"never", WireType::Form::Never},     {"unknown", WireType::Form::Any},
            {"any", WireType::Form::Any}};
        // Built-in names are matched before declared ones, so a shape that bore one of these names
        // could not be reached.
        if (const auto plain = kPlain.find(name); plain != kPlain.end()) return wire_type(plain->second);
        std::vector<WireType> args;
        if (take('<')) args = arguments('>');
        // `Array<T>` gives the same tree as `T[]`. With any other number of arguments the name is
        // treated as a declared shape.
        if (name == "Array" && args.size() == 1) return wire_type(WireType::Form::Array, {}, std::move(args));
        // Only the value type is kept, since the keys of a JSON object are strings anyway.
        if (name == "Record" && args.size() == 2) return wire_type(WireType::Form::Map, {}, {args[1]});
        return wire_type(WireType::Form::Named, name, std::move(args));
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

WireType read_type(std::string_view text) { return TypeReader(text).whole(); }

// Reads the shape table once. The name before the angle bracket becomes the key and the names
// inside it the parameters, so `Qualified<T>` is found under `Qualified`.
const std::map<std::string, Shape>& declared_shapes() {
    static const std::map<std::string, Shape> shapes = [] {
        std::map<std::string, Shape> read;
        for (const auto& [heading, body] : declaration()["shapes"].items()) {
            Shape shape;
            std::string name = heading;
            if (const auto open = heading.find('<'); open != std::string::npos) {
                name = heading.substr(0, open);
                // Cuts off both brackets: in `Pair<A, B>`, ten characters with the bracket at 4,
                // this takes four characters from position 5, which is `A, B`.
                std::string rest = heading.substr(open + 1, heading.size() - open - 2);
                // For `A, B` the first round takes `A` and goes on at 2; the second finds no
                // comma, takes ` B`, drops the blank and sets `from` to 5, past the size of 4,
                // which ends the loop.
                for (std::size_t from = 0; from <= rest.size();) {
                    const auto comma = std::min(rest.find(',', from), rest.size());
                    std::string parameter = rest.substr(from, comma - from);
                    std::erase(parameter, ' ');
                    shape.parameters.push_back(parameter);
                    from = comma + 1;
                }
            }
            // A string body is a complete type expression, such as a union; an object body lists
            // its keys, each with an expression of its own.
            if (body.is_string()) {
                shape.type = read_type(body.get<std::string>());
            } else {
                shape.type.form = WireType::Form::Object;
                for (const auto& [key, type] : body.items()) {
                    if (key == "[key: string]") {
                        shape.type.extra = std::make_shared<WireType>(read_type(type.get<std::string>()));
                        continue;
                    }
                    // Both lists must be extended together, as in `TypeReader::object`.
                    shape.type.keys.push_back({.name = key_of(key), .optional = key.ends_with('?')});
                    shape.type.items.push_back(read_type(type.get<std::string>()));
                }
            }
            // `emplace` keeps the first entry if two headings share a name, for instance one with
            // parameters and one without.
            read.emplace(name, std::move(shape));
        }
        return read;
    }();
    return shapes;
}

namespace {

// The arguments of a generic shape (`T` of `Qualified<T>`) while its body is checked.
using Bindings = std::map<std::string, WireType>;

// Checks `value` against `type`, adding one line per fault, each with the path
// of the value (`get_bus_snapshot.controllers[0].rootHub.ports[3].device.vid`).
class ShapeCheck {
public:
    std::vector<std::string> faults;

    // Works down the type and the value together and extends `path` at each step. `bound` is
    // handed on, so that a parameter deep inside a generic body can still be resolved.
    void check(const json& value, const WireType& type, const std::string& path, const Bindings& bound = {}) {
        using Form = WireType::Form;
        switch (type.form) {
            case Form::Any:
                return;
            case Form::String:
                return require(value.is_string(), path, value, "a string");
            case Form::Number:
                return require(value.is_number(), path, value, "a number");
            case Form::Boolean:
                return require(value.is_boolean(), path, value, "a boolean");
            case Form::Null:
                return require(value.is_null(), path, value, "null");
            case Form::Never:
                // No value fits `never`, so its mere presence is the fault.
                return require(false, path, value, "nothing (never)");
            case Form::Literal:
                return require(value.is_string() && value.get<std::string>() == type.text, path, value,
                               "'" + type.text + "'");
            case Form::Array:
                if (!value.is_array()) return require(false, path, value, "an array");
                for (std::size_t i = 0; i < value.size(); ++i) {
                    check(value[i], type.items[0], path + "[" + std::to_string(i) + "]", bound);
                }
                return;
            case Form::Tuple:
                // A wrong length ends the check here, because the loop below uses the same index
                // for the value and the declared items.
                if (!value.is_array() || value.size() != type.items.size()) {
                    return require(false, path, value, "a tuple of " + std::to_string(type.items.size()));
                }
                for (std::size_t i = 0; i < value.size(); ++i) {
                    check(value[i], type.items[i], path + "[" + std::to_string(i) + "]", bound);
                }
                return;
            case Form::Map:
                if (!value.is_object()) return require(false, path, value, "an object");
                for (const auto& [key, field] : value.items()) check(field, type.items[0], path + "." + key, bound);
                return;
            case Form::Object:
                return check_object(value, type, path, bound);
            case Form::Union:
                return check_union(value, type, path, bound);
            case Form::Named:
                return check_named(value, type, path, bound);
        }
    }

private:
    void require(bool holds, const std::string& path, const json& value, const std::string& wanted) {
        if (!holds) faults.push_back(path + ": " + value.dump() + " is not " + wanted);
    }

    // Goes through both sides: first the declared keys, to find missing ones, then the keys of the
    // value, to find undeclared ones. An optional key may be absent, but if it is present its
    // value must fit, so a null there is a fault unless the type allows null.
    void check_object(const json& value, const WireType& type, const std::string& path, const Bindings& bound) {
        if (!value.is_object()) return require(false, path, value, "an object");
        std::set<std::string> declared;
        for (std::size_t i = 0; i < type.keys.size(); ++i) {
            const auto& key = type.keys[i];
            declared.insert(key.name);
            if (value.contains(key.name)) {
                check(value[key.name], type.items[i], path + "." + key.name, bound);
            } else if (!key.optional) {
                faults.push_back(path + " lacks the declared key " + key.name);
            }
        }
        for (const auto& [key, field] : value.items()) {
            if (declared.contains(key)) continue;
            if (type.extra) {
                check(field, *type.extra, path + "." + key, bound);
            } else {
                // The value is cut to 160 characters to keep a large record from flooding the
                // message.
                faults.push_back(path + " has the undeclared key " + key + " (" + field.dump().substr(0, 160) + ")");
            }
        }
    }

    // The value holds if one alternative holds; else the faults of the
    // alternative that came nearest are reported.
    void check_union(const json& value, const WireType& type, const std::string& path, const Bindings& bound) {
        std::vector<std::string> nearest;
        bool found = false;
        bool leaves = true;
        for (const auto& alternative : type.items) {
            // Each alternative gets its own checker, so the faults of one that does not fit stay
            // out of this list unless it proves the nearest.
            ShapeCheck one;
            one.check(value, alternative, path, bound);
            if (one.faults.empty()) return;
            const bool leaf = alternative.form != WireType::Form::Object && alternative.form != WireType::Form::Named &&
                              alternative.form != WireType::Form::Array && alternative.form != WireType::Form::Map &&
                              alternative.form != WireType::Form::Tuple;
            if (leaf) continue;  // a null, a literal or a scalar says nothing about a record's faults
            leaves = false;
            // Fewest faults win, and a tie keeps the earlier alternative. If a record lacking one
            // key meets `null | Device`, the missing key is reported and not that the record is no
            // null.
            if (!found || one.faults.size() < nearest.size()) nearest = std::move(one.faults);
            found = true;
        }
        if (leaves) {
            faults.push_back(path + ": " + value.dump() + " is none of the alternatives of its union");
        } else {
            faults.insert(faults.end(), nearest.begin(), nearest.end());
        }
    }

    void check_named(const json& value, const WireType& type, const std::string& path, const Bindings& bound) {
        // Parameters come before declared shapes, so a parameter hides a shape of the same name
        // while the generic body is checked.
        if (const auto parameter = bound.find(type.text); parameter != bound.end()) {
            return check(value, parameter->second, path);
        }
        // Shapes are looked up only when the walk reaches them. One that names itself below a key
        // or in an array is therefore followed only as deep as the value goes.
        const auto& shapes = declared_shapes();
        const auto shape = shapes.find(type.text);
        if (shape == shapes.end()) {
            faults.push_back(path + ": the type " + type.text + " is not declared");
            return;
        }
        // The counts must agree before the loop below pairs parameters and arguments by index.
        if (shape->second.parameters.size() != type.items.size()) {
            faults.push_back(path + ": " + type.text + " takes " + std::to_string(shape->second.parameters.size()) +
                             " type arguments");
            return;
        }
        // For `Qualified<string>` with the parameter `T`, this binds `T` to the string type. The
        // body sees its own parameters only, not those of the shape that refers to it.
        Bindings inner;
        for (std::size_t i = 0; i < type.items.size(); ++i) {
            inner[shape->second.parameters[i]] = type.items[i];
        }
        check(value, shape->second.type, path, inner);
    }
};

}  // namespace

// An empty result means that the value fits. `path` is the prefix of each fault line, and a
// malformed `type` throws instead of giving a fault.
std::vector<std::string> shape_faults(const json& value, const std::string& type, const std::string& path) {
    ShapeCheck checker;
    checker.check(value, read_type(type), path);
    return checker.faults;
}

// A command without a `rejects` entry is taken to reject with a plain string.
std::string rejection_type(std::string_view command) {
    return declared_command(command).value("rejects", std::string("string"));
}

// `ADD_FAILURE` does not stop the test, so all faults of an answer show up in one run. An answer
// that is not JSON at all throws from `json::parse`.
void expect_declared_answer(std::string_view command, const std::string& answer) {
    const std::string name(command);
    for (const auto& fault :
         shape_faults(json::parse(answer), declared_command(name)["result"].get<std::string>(), name)) {
        ADD_FAILURE() << fault;
    }
}

// The rejection must be JSON text too: a plain string needs its quotes, or parsing throws. The
// suffix in the path tells these faults from those of an answer.
void expect_declared_rejection(std::string_view command, const std::string& rejection) {
    const std::string name(command);
    for (const auto& fault : shape_faults(json::parse(rejection), rejection_type(name), name + " (rejected)")) {
        ADD_FAILURE() << fault;
    }
}

}  // namespace kalvera::testing::wire
