// The declaration of the commands (app/src/commands/commands.json) against the
// program: the table built from it, the argument keys the bodies may read, and
// the answers and channel messages on the laptop and dock fixtures against the
// declared shapes, all the way down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_calls.hpp"
#include "commands/args.hpp"
#include "commands/call.hpp"
#include "kalvera/bridge/channels.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera/state/traffic_hub.hpp"
#include "kalvera_core/flatten.hpp"
#include "kalvera_export/request.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/json/write.hpp"
#include "opener/open_files.hpp"
#include "test_support.hpp"

namespace {
namespace command_declaration_test_cases {

namespace fs = std::filesystem;
using kalvera::bridge::ChannelId;
using kalvera::bridge::CommandReply;
using kalvera::commands::Args;
using kalvera::commands::Binds;
using kalvera::commands::CommandHandler;
using kalvera::commands::HandlerOptions;
using kalvera::commands::Kind;
using kalvera::state::AppState;
using kalvera::state::InitOptions;
using kalvera::testing::call;
using json = nlohmann::json;

const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";

const json& declaration() {
    static const json value = [] {
        std::ifstream in(KALVERA_COMMANDS_JSON);
        return json::parse(in);
    }();
    return value;
}

std::string key_of(const std::string& declared) {
    return declared.ends_with('?') ? declared.substr(0, declared.size() - 1) : declared;
}

std::string kind_name(Kind kind) {
    switch (kind) {
        case Kind::Handler:
            return "handler";
        case Kind::Sync:
            return "sync";
        case Kind::Async:
            return "async";
        case Kind::Blocking:
            return "blocking";
    }
    return "?";
}

std::string binds_name(Binds binds) {
    switch (binds) {
        case Binds::None:
            return "none";
        case Binds::State:
            return "state";
        case Binds::App:
            return "app";
    }
    return "?";
}

std::string rejection(const CommandReply& reply) { return reply.ok ? "" : json::parse(reply.json).get<std::string>(); }

TEST(CommandDeclaration, TheTableIsBuiltFromItInItsOrder) {
    const auto table = kalvera::commands::command_table();
    const auto& commands = declaration()["commands"];
    ASSERT_EQ(table.size(), commands.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& declared = commands[i];
        SCOPED_TRACE(declared["name"].get<std::string>());
        EXPECT_EQ(table[i].name, declared["name"].get<std::string>());
        EXPECT_EQ(kind_name(table[i].kind), declared["kind"].get<std::string>());
        EXPECT_EQ(binds_name(table[i].binds), declared["binds"].get<std::string>());
        std::set<std::string> keys;
        for (const auto& [key, type] : declared["args"].items()) keys.insert(key_of(key));
        EXPECT_EQ(std::set<std::string>(table[i].args.begin(), table[i].args.end()), keys);
    }
}

// Each declared command has exactly one body, `bodies::<name>`, and every
// body is declared (the build refuses either fault too: the table links each
// body, and a qualified definition needs its declaration).
TEST(CommandDeclaration, EveryDeclaredCommandHasOneBodyAndEveryBodyIsDeclared) {
    std::map<std::string, int> defined;
    const std::regex definition(R"(CommandReply bodies::(\w+)\(Call&)");
    for (const auto& entry : fs::directory_iterator(fs::path(KALVERA_COMMANDS_JSON).parent_path())) {
        if (entry.path().extension() != ".cpp") continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it) ++defined[(*it)[1]];
    }
    std::set<std::string> declared;
    for (const auto& command : declaration()["commands"]) declared.insert(command["name"].get<std::string>());
    for (const auto& name : declared) EXPECT_EQ(defined[name], 1) << name;
    for (const auto& [name, count] : defined) EXPECT_TRUE(declared.contains(name)) << "undeclared body " << name;
    EXPECT_EQ(defined.size(), declared.size());
    for (const auto& info : kalvera::commands::command_table()) {
        EXPECT_NE(kalvera::commands::body_of(info.name), nullptr) << info.name;
    }
}

TEST(CommandDeclaration, ABodyReadingAKeyOutsideItsDeclarationIsAFault) {
    const std::vector<std::string_view> declared{"deviceId", "name"};
    const Args args("cmd", R"({"deviceId":"a","limit":3})", declared);
    EXPECT_EQ(args.text("deviceId"), "a");
    EXPECT_FALSE(args.opt_text("name"));
    EXPECT_THROW((void)args.opt_u64("limit"), std::logic_error);
    EXPECT_THROW((void)args.text("deviceID"), std::logic_error);
    // Without a declaration (the binding's own tests) every key may be read.
    EXPECT_EQ(Args("cmd", R"({"limit":3})").opt_u64("limit"), 3u);
}

// The report kinds the export knows and the declared `ExportKind` are the
// same words: a kind on one side only fails here.
TEST(CommandDeclaration, TheDeclaredReportKindsAreTheExportsKinds) {
    std::set<std::string> declared;
    const std::regex literal("'(\\w+)'");
    const auto text = declaration()["shapes"]["ExportKind"].get<std::string>();
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) declared.insert((*it)[1]);
    std::set<std::string> listed;
    for (const auto kind : kalvera_export::kAllReportKinds) {
        listed.insert(std::string(kalvera_platform::json::json_word(kind)));
    }
    std::set<std::string> worded;
    for (const auto& word : kalvera_platform::json::enum_words<kalvera_export::ReportKind>()) {
        worded.insert(std::string(word.json));
    }
    EXPECT_EQ(listed, declared) << "kAllReportKinds against ExportKind in commands.json";
    EXPECT_EQ(worded, declared) << "the words of ReportKind against ExportKind in commands.json";
}

// ---- the declared shapes, read as the page reads them ----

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

WireType wire_type(WireType::Form form, std::string text = {}, std::vector<WireType> items = {}) {
    WireType type;
    type.form = form;
    type.text = std::move(text);
    type.items = std::move(items);
    return type;
}

class TypeReader {
public:
    explicit TypeReader(std::string_view text) : text_(text) {}

    WireType whole() {
        WireType type = union_type();
        skip();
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
        const std::size_t from = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) ++at_;
        if (from == at_) fail("expected a name");
        return std::string(text_.substr(from, at_ - from));
    }
    WireType union_type() {
        take('|');  // a leading bar, as formatters write long unions
        WireType first = postfix();
        if (!take('|')) return first;
        WireType either = wire_type(WireType::Form::Union);
        either.items.push_back(std::move(first));
        do either.items.push_back(postfix());
        while (take('|'));
        return either;
    }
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
    std::vector<WireType> arguments(char close) {
        std::vector<WireType> items;
        if (take(close)) return items;
        do items.push_back(union_type());
        while (take(','));
        expect(close);
        return items;
    }
    WireType object() {
        WireType type = wire_type(WireType::Form::Object);
        while (!take('}')) {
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
        if (const auto plain = kPlain.find(name); plain != kPlain.end()) return wire_type(plain->second);
        std::vector<WireType> args;
        if (take('<')) args = arguments('>');
        if (name == "Array" && args.size() == 1) return wire_type(WireType::Form::Array, {}, std::move(args));
        if (name == "Record" && args.size() == 2) return wire_type(WireType::Form::Map, {}, {args[1]});
        return wire_type(WireType::Form::Named, name, std::move(args));
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

WireType read_type(std::string_view text) { return TypeReader(text).whole(); }

// The declared shapes by name: a record's keys become an object type, a shape
// given as one expression that expression; `Qualified<T>` takes one argument.
struct Shape {
    std::vector<std::string> parameters;
    WireType type;
};

const std::map<std::string, Shape>& declared_shapes() {
    static const std::map<std::string, Shape> shapes = [] {
        std::map<std::string, Shape> read;
        for (const auto& [heading, body] : declaration()["shapes"].items()) {
            Shape shape;
            std::string name = heading;
            if (const auto open = heading.find('<'); open != std::string::npos) {
                name = heading.substr(0, open);
                std::string rest = heading.substr(open + 1, heading.size() - open - 2);
                for (std::size_t from = 0; from <= rest.size();) {
                    const auto comma = std::min(rest.find(',', from), rest.size());
                    std::string parameter = rest.substr(from, comma - from);
                    std::erase(parameter, ' ');
                    shape.parameters.push_back(parameter);
                    from = comma + 1;
                }
            }
            if (body.is_string()) {
                shape.type = read_type(body.get<std::string>());
            } else {
                shape.type.form = WireType::Form::Object;
                for (const auto& [key, type] : body.items()) {
                    if (key == "[key: string]") {
                        shape.type.extra = std::make_shared<WireType>(read_type(type.get<std::string>()));
                        continue;
                    }
                    shape.type.keys.push_back({.name = key_of(key), .optional = key.ends_with('?')});
                    shape.type.items.push_back(read_type(type.get<std::string>()));
                }
            }
            read.emplace(name, std::move(shape));
        }
        return read;
    }();
    return shapes;
}

// The arguments of a generic shape (`T` of `Qualified<T>`) while its body is checked.
using Bindings = std::map<std::string, WireType>;

// Checks `value` against `type`, adding one line per fault, each with the path
// of the value (`get_bus_snapshot.controllers[0].rootHub.ports[3].device.vid`).
class ShapeCheck {
public:
    std::vector<std::string> faults;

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
            ShapeCheck one;
            one.check(value, alternative, path, bound);
            if (one.faults.empty()) return;
            const bool leaf = alternative.form != WireType::Form::Object && alternative.form != WireType::Form::Named &&
                              alternative.form != WireType::Form::Array && alternative.form != WireType::Form::Map &&
                              alternative.form != WireType::Form::Tuple;
            if (leaf) continue;  // a null, a literal or a scalar says nothing about a record's faults
            leaves = false;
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
        if (const auto parameter = bound.find(type.text); parameter != bound.end()) {
            return check(value, parameter->second, path);
        }
        const auto& shapes = declared_shapes();
        const auto shape = shapes.find(type.text);
        if (shape == shapes.end()) {
            faults.push_back(path + ": the type " + type.text + " is not declared");
            return;
        }
        if (shape->second.parameters.size() != type.items.size()) {
            faults.push_back(path + ": " + type.text + " takes " + std::to_string(shape->second.parameters.size()) +
                             " type arguments");
            return;
        }
        Bindings inner;
        for (std::size_t i = 0; i < type.items.size(); ++i) {
            inner[shape->second.parameters[i]] = type.items[i];
        }
        check(value, shape->second.type, path, inner);
    }
};

std::vector<std::string> shape_faults(const json& value, const std::string& type, const std::string& path) {
    ShapeCheck checker;
    checker.check(value, read_type(type), path);
    return checker.faults;
}

TEST(CommandDeclaration, EveryTypeItNamesIsDeclaredAndReadable) {
    std::vector<std::string> texts;
    for (const auto& command : declaration()["commands"]) {
        texts.push_back(command["result"].get<std::string>());
        for (const auto& [key, type] : command["args"].items()) texts.push_back(type.get<std::string>());
    }
    for (const auto& [name, body] : declaration()["shapes"].items()) {
        if (body.is_string()) texts.push_back(body.get<std::string>());
        for (const auto& [key, type] : body.items()) {
            if (type.is_string()) texts.push_back(type.get<std::string>());
        }
    }
    ASSERT_NO_THROW((void)declared_shapes());
    std::set<std::string> names;
    std::function<void(const WireType&)> gather = [&](const WireType& type) {
        if (type.form == WireType::Form::Named) names.insert(type.text);
        for (const auto& item : type.items) gather(item);
        if (type.extra) gather(*type.extra);
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        WireType type;
        ASSERT_NO_THROW(type = read_type(text));
        gather(type);
    }
    names.erase("Channel");  // the push channel the transport opens
    names.erase("T");        // the parameter of Qualified<T>
    for (const auto& name : names) EXPECT_TRUE(declared_shapes().contains(name)) << name << " is not declared";
}

TEST(CommandDeclaration, TheShapeCheckFindsEachKindOfFaultWithItsPath) {
    struct Case {
        const char* what;
        const char* value;
        const char* type;
        std::vector<std::string> faults;
    };
    const std::vector<Case> cases{
        {"holds", R"({"controllerId":"c","portChain":[1,2]})", "PortKey", {}},
        {"renamed key",
         R"({"controllerId":"c","portChains":[1]})",
         "PortKey",
         {"x lacks the declared key portChain", "x has the undeclared key portChains ([1])"}},
        {"wrong type deep down",
         R"([{"controllerId":"c","portChain":[1,"2"]}])",
         "PortKey[]",
         {"x[0].portChain[1]: \"2\" is not a number"}},
        {"null where not declared",
         R"({"value":null,"quality":"measured","source":"s","note":3})",
         "Qualified<number>",
         {"x.note: 3 is none of the alternatives of its union"}},
        {"generic argument",
         R"({"value":"5","quality":"measured","source":"s","note":null})",
         "Qualified<number>",
         {"x.value: \"5\" is not a number"}},
        {"literal outside its union",
         R"("warpSpeed")",
         "Speed",
         {"x: \"warpSpeed\" is none of the alternatives of its union"}},
        {"required key missing",
         R"({"b":null})",
         "{ a: number; b: string | null; c?: string }",
         {"x lacks the declared key a"}},
        {"optional key missing", R"({"a":1,"b":"t"})", "{ a: number; b: string | null; c?: string }", {}},
        {"nullable required key null", R"({"a":1,"b":null})", "{ a: number; b: string | null; c?: string }", {}},
        {"null is a value, not an absent key",
         R"({"a":1,"b":"t","c":null})",
         "{ a: number; b: string | null; c?: string }",
         {"x.c: null is not a string"}},
        {"a required key of a declared record",
         R"({"path":"p","bytes":3})",
         "ExportOutcome",
         {"x lacks the declared key directory"}},
        {"tagged union, nearest alternative",
         R"({"outcome":"failed","reason":"r"})",
         "ActionResult",
         {"x lacks the declared key explanation"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shape_faults(json::parse(c.value), c.type, "x"), c.faults);
    }
}

const fs::path kDock = fs::path(KALVERA_FIXTURES_DIR) / "dock.json";
const fs::path kStickOnLaptop = fs::path(KALVERA_TEST_DATA_DIR) / "fixtures" / "stick_on_hs02.json";

// A channel sink that keeps every message.
class KeptMessages final : public kalvera::bridge::ChannelSink {
public:
    bool send(ChannelId id, std::string message) override {
        std::lock_guard lock(mutex_);
        messages_[id].push_back(std::move(message));
        return true;
    }
    std::vector<std::string> of(ChannelId id) {
        std::lock_guard lock(mutex_);
        return messages_[id];
    }

private:
    std::mutex mutex_;
    std::map<ChannelId, std::vector<std::string>> messages_;
};

class DeclarationOnFixture : public ::testing::TestWithParam<fs::path> {
protected:
    void SetUp() override {
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(GetParam());
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        registry = *loaded;
        InitOptions options;
        options.runtime = &runtime;
        options.folders = kalvera::testing::folders_in(dir.path());
        options.backend = kalvera_macos::fixture_backend(registry);
        auto built = AppState::initialise(std::move(options));
        ASSERT_TRUE(built) << built.error();
        app = *built;
        handler = std::make_unique<CommandHandler>(app, HandlerOptions{.runtime = &runtime, .clock = {}});
        handler->attach_channels(&sink);
    }
    void TearDown() override {
        handler.reset();
        if (app) app->shutdown();
        runtime.stop();
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    }

    std::string first_device_id() const {
        const auto rows = kalvera_core::flatten::flatten_devices(*app->snapshots()->current_shared());
        if (rows.empty()) return {};
        return json::parse(kalvera_platform::json::to_compact(rows.front()))["device"]["stableId"].get<std::string>();
    }

    // The message type a command's channel argument carries.
    static std::string message_type(const std::string& command) {
        for (const auto& declared : declaration()["commands"]) {
            if (declared["name"] != command) continue;
            for (const auto& [key, type] : declared["args"].items()) {
                const auto text = type.get<std::string>();
                if (text.starts_with("Channel<")) return text.substr(8, text.size() - 9);
            }
        }
        return {};
    }

    void expect_holds(const std::string& text, const std::string& type, const std::string& path) {
        for (const auto& fault : shape_faults(json::parse(text), type, path)) ADD_FAILURE() << fault;
    }

    kalvera::testing::TempDir dir;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<kalvera_macos::registry::FixtureRegistry> registry;
    std::shared_ptr<AppState> app;
    KeptMessages sink;
    std::unique_ptr<CommandHandler> handler;
};

// Called without arguments, a command with a required argument is refused for
// a key its declaration names as required (the first its body reads).
TEST_P(DeclarationOnFixture, AMissingArgumentIsADeclaredRequiredKey) {
    const std::regex missing("missing required key (\\w+)");
    int probed = 0;
    for (const auto& command : declaration()["commands"]) {
        std::set<std::string> required;
        for (const auto& [key, type] : command["args"].items()) {
            if (!key.ends_with('?')) required.insert(key);
        }
        if (required.empty()) continue;  // without arguments it would run
        const auto name = command["name"].get<std::string>();
        SCOPED_TRACE(name);
        const auto reply = call(*handler, name, "{}");
        std::smatch found;
        const std::string text = rejection(reply);
        ASSERT_TRUE(std::regex_search(text, found, missing)) << text;
        EXPECT_TRUE(required.contains(found[1].str())) << text;
        ++probed;
    }
    EXPECT_GT(probed, 30);
}

// What the answer test needs of the fixture to call a command: a device, a
// finding, an exported file, the current configuration.
struct Setting {
    std::string device;
    json finding;  // the id of a finding the diagnostics raised on the fixture, null without one
    fs::path out;
    std::function<json(const std::string& command, const std::string& args)> answer;
};

// How the answer test calls one command: with these arguments it answers, and
// the answer holds its declared type; or it is refused on the fixture, for the
// reason given (a run that needs what a test cannot give: the desktop, a
// network, a helper process), and its answer is checked where that reason names.
struct Probe {
    std::function<json(const Setting&)> args;
    const char* refused_because = nullptr;
    // Whether the fixture has what the call needs (none: every fixture has).
    bool (*applies)(const Setting&) = nullptr;
};

json none(const Setting&) { return json::object(); }
json on_device(const Setting& s) { return {{"deviceId", s.device}}; }
json a_day(const Setting&) { return {{"fromMs", 0}, {"toMs", 86'400'000}}; }
// A group made for the call that needs one.
json a_group(const Setting& s) { return s.answer("create_device_group", R"({"name":"Shelf"})").back()["groupId"]; }

const json kCsvList = {
    {"kind", "deviceList"},
    {"format", "csv"},
    {"scope", {{"kind", "everything"}}},
    {"options",
     {{"maskSerials", false}, {"includeRawDescriptors", false}, {"locale", "en"}, {"timezoneOffsetMinutes", 0}}}};

// One entry for each declared command (a command without one fails the test,
// as a body without a declaration fails the build), called in the
// declaration's order.
const std::map<std::string, Probe>& probes() {
    static const std::map<std::string, Probe> table{
        {"ui_language", {none}},
        {"demo_stage", {none}},
        {"get_bus_snapshot", {none}},
        {"rescan_bus", {none}},
        {"get_physical_topology", {none}},
        {"get_app_info", {none}},
        {"get_device_rows", {none}},
        {"get_storage_info", {none}},
        {"history_sources", {none}},
        {"history_run_import", {none, "there is no history import on this system"}},
        {"history_recorded", {none}},
        {"history_device_sessions", {on_device}},
        {"history_timeline", {a_day}},
        {"history_forget_device", {[](const Setting&) {
             return json{{"deviceId", "0000:0000:gone"}};
         }}},
        {"storage_wipe_all", {none}},
        {"get_system_power", {none}},
        {"set_view_visibility", {[](const Setting&) {
             return json{{"view", "power"}, {"visible", true}};
         }}},
        {"get_power_budgets", {none}},
        {"get_usb4_status", {none}},
        {"get_traffic_tiers", {none}},
        {"get_traffic_overview", {none}},
        {"subscribe_telemetry", {[](const Setting&) {
             return json{{"channel", "__CHANNEL__:90"}};
         }}},
        {"unsubscribe_telemetry", {[](const Setting&) {
             return json{{"channelId", 90}};
         }}},
        {"traffic_reset_totals", {none}},
        {"capture_state", {none}},
        {"capture_stop_tier_b", {none}},
        {"capture_request_tier_b", {none, "the capture helper is not installed in the tests"}},
        {"capture_request_tier_c", {none, "the tests have no pcap interface"}},
        {"capture_stop_tier_c", {none}},
        {"capture_pcap_interfaces", {none}},
        {"traffic_history", {a_day}},
        {"traffic_history_devices", {a_day}},
        {"power_history", {a_day}},
        {"diagnostics_list", {none}},
        {"diagnostics_run_now", {none}},
        {"diagnostics_set_state",
         {[](const Setting& s) {
              return json{{"findingId", s.finding}, {"stateName", "snoozed"}, {"snoozeDays", 2}};
          },
          nullptr, [](const Setting& s) { return !s.finding.is_null(); }}},
        {"diagnostics_assistant_start", {[](const Setting&) {
             return json{{"symptom", "notRecognized"}};
         }}},
        {"diagnostics_assistant_pick_device", {on_device}},
        {"diagnostics_assistant_continue", {[](const Setting&) {
             return json{{"performed", true}};
         }}},
        {"diagnostics_assistant_step", {none}},
        {"diagnostics_assistant_abort", {none}},
        {"manage_capabilities", {on_device}},
        {"manage_eject", {on_device}},
        {"manage_device_action",
         {[](const Setting& s) {
              return json{{"deviceId", s.device}, {"action", "restart"}};
          },
          "the device helper process is not part of this system"}},
        {"set_device_custom_name", {[](const Setting& s) {
             return json{{"deviceId", s.device}, {"name", "Desk"}};
         }}},
        {"set_device_favorite", {[](const Setting& s) {
             return json{{"deviceId", s.device}, {"favorite", true}};
         }}},
        {"create_device_group", {[](const Setting&) {
             return json{{"name", "Desk"}, {"color", "#336699"}};
         }}},
        {"assign_device_group", {[](const Setting& s) {
             return json{{"groupId", a_group(s)}, {"deviceId", s.device}, {"member", true}};
         }}},
        {"list_device_groups", {none}},
        {"delete_device_group", {[](const Setting& s) {
             return json{{"groupId", a_group(s)}};
         }}},
        {"get_user_meta", {none}},
        {"get_device_details", {on_device}},
        {"device_refresh_descriptors", {on_device}},
        {"subscribe_events", {[](const Setting&) {
             return json{{"channel", "__CHANNEL__:91"}};
         }}},
        {"subscribe_snapshots", {[](const Setting&) {
             return json{{"channel", "__CHANNEL__:92"}};
         }}},
        {"subscribe_capture_status", {[](const Setting&) {
             return json{{"channel", "__CHANNEL__:93"}};
         }}},
        {"notify_rules", {none}},
        {"notify_set_rules", {[](const Setting& s) {
             return json{{"rules", s.answer("notify_rules", "{}")}};
         }}},
        {"notify_send_test", {none, "without a window notifications only go to the log"}},
        {"get_ui_settings", {none}},
        {"set_ui_setting", {[](const Setting&) {
             return json{{"key", "ui.close_to_tray"}, {"value", "true"}};
         }}},
        {"tray_state", {none}},
        {"tray_toggle_pause", {none}},
        {"autostart_state", {none}},
        {"set_autostart", {[](const Setting&) {
             return json{{"enabled", false}};
         }}},
        {"export_capabilities", {none}},
        {"export_default_target", {[](const Setting&) {
             return json{{"request", kCsvList}};
         }}},
        {"run_export", {[](const Setting& s) {
             return json{{"request", kCsvList}, {"target", (s.out / "devices.csv").string()}};
         }}},
        {"export_reveal", {[](const Setting& s) {
             return json{{"path", (s.out / "devices.csv").string()}};
         }}},
        {"open_manual_pdf",
         {[](const Setting&) {
              return json{{"html", "<p>x</p>"}};
          },
          "printing needs a display"}},
        {"open_third_party_licenses", {none}},
        {"open_external_link",
         {[](const Setting&) {
              return json{{"url", "http://kalvera.app/"}};
          },
          "a link opens the browser (outside_commands_test checks its refusals)"}},
        {"export_schedules_get", {none}},
        {"export_schedules_set", {[](const Setting&) {
             return json{{"schedules", json::array()}};
         }}},
        {"export_schedule_pick_folder", {none, "the folder dialog needs a display"}},
        {"export_schedule_run_now",
         {[](const Setting&) {
              return json{{"id", "none"}};
          },
          "the fixture has no schedule (export_scheduler_test)"}},
        {"get_config", {none}},
        {"set_config", {[](const Setting& s) {
             return json{{"config", s.answer("get_config", "{}")["config"]}};
         }}},
        {"open_config_folder", {none}},
        {"benchmark_volumes", {none}},
        {"benchmark_state", {none}},
        {"benchmark_start",
         {[](const Setting&) {
              return json{{"volume", "/nowhere"}, {"plan", json::object()}};
          },
          "a run needs a benchmark platform of its own (benchmark_commands_test)"}},
        {"benchmark_cancel", {none}},
        {"benchmark_history", {on_device}},
        {"perf_stats", {none}},
        {"perf_stats_reset", {none}},
        {"perf_stats_export", {none, "the export of the measurements is refused in this build"}},
        {"perf_mark_interactive", {none}},
        {"update_check", {none, "the test build has no update address (outside_commands_test)"}},
        {"update_install", {none, "the installation answers with its failure record (outside_commands_test)"}},
    };
    return table;
}

TEST(CommandDeclaration, EveryDeclaredCommandHasAProbeOfItsAnswer) {
    std::set<std::string> declared;
    for (const auto& command : declaration()["commands"]) declared.insert(command["name"].get<std::string>());
    for (const auto& name : declared) EXPECT_TRUE(probes().contains(name)) << name << " has no probe of its answer";
    for (const auto& [name, probe] : probes()) EXPECT_TRUE(declared.contains(name)) << name << " is not declared";
}

// Every command on the fixture, in the declaration's order: its answer holds
// its declared type all the way down, or it is refused for its named reason.
TEST_P(DeclarationOnFixture, AnswersHoldTheirDeclaredTypesAllTheWayDown) {
    const kalvera::testing::ScopedVariable config_home("XDG_CONFIG_HOME", (dir.path() / "home-config").string());
    kalvera::opener::set_desktop(
        {[](const std::vector<std::string>&) -> std::expected<void, std::string> { return {}; },
         [](const std::vector<std::string>&) -> std::expected<void, std::string> { return {}; }});
    Setting setting{.device = first_device_id(), .finding = {}, .out = dir.path() / "out", .answer = {}};
    ASSERT_FALSE(setting.device.empty());
    const auto findings = json::parse(call(*handler, "diagnostics_run_now").json)["findings"];
    if (!findings.empty()) setting.finding = findings.front()["id"];
    fs::create_directories(setting.out);
    setting.answer = [this](const std::string& command, const std::string& args) {
        const auto reply = call(*handler, command, args);
        return reply.ok ? json::parse(reply.json) : json();
    };
    for (const auto& command : declaration()["commands"]) {
        const auto name = command["name"].get<std::string>();
        const auto probe = probes().find(name);
        if (probe == probes().end()) continue;  // EveryDeclaredCommandHasAProbeOfItsAnswer says so
        SCOPED_TRACE(name);
        if (probe->second.applies != nullptr && !probe->second.applies(setting)) continue;
        const auto reply = call(*handler, name, probe->second.args(setting).dump());
        if (probe->second.refused_because != nullptr) {
            EXPECT_FALSE(reply.ok) << "answers now (" << reply.json.substr(0, 160)
                                   << "): check its answer instead of: " << probe->second.refused_because;
            continue;
        }
        ASSERT_TRUE(reply.ok) << reply.json;
        expect_holds(reply.json, command["result"].get<std::string>(), name);
    }
    kalvera::opener::set_desktop({});
}

// The first message of every push channel holds the type its channel carries.
TEST_P(DeclarationOnFixture, TheFirstMessageOfEveryChannelHoldsItsDeclaredType) {
    using namespace std::chrono_literals;
    std::map<std::string, std::uint32_t> channels;
    std::uint32_t next = 1;
    for (const auto& command : declaration()["commands"]) {
        const auto name = command["name"].get<std::string>();
        if (message_type(name).empty()) continue;
        channels[name] = next;
        const auto reply = call(*handler, name, json{{"channel", "__CHANNEL__:" + std::to_string(next)}}.dump());
        ASSERT_TRUE(reply.ok) << name << ": " << reply.json;
        ++next;
    }
    ASSERT_EQ(channels.size(), 4u) << "events, snapshots, telemetry and the capture status";
    // What makes each channel speak: a device plugged in, a traffic window.
    if (GetParam() == kLaptop) {
        const auto port = registry->find("HS02");
        ASSERT_TRUE(port);
        auto added = registry->add_subtree(port, kalvera::testing::read_file(kStickOnLaptop));
        ASSERT_TRUE(added) << added.error().message_text();
    }
    kalvera_platform::types::traffic::TrafficMetrics window;
    window.device_id = first_device_id();
    window.rx_bytes = 5;
    app->traffic()->publish({window}, 1000);
    for (const auto& [name, id] : channels) {
        SCOPED_TRACE(name);
        // Events and snapshots speak on a change of the bus: only the laptop has a stick to plug.
        if ((name == "subscribe_events" || name == "subscribe_snapshots") && GetParam() != kLaptop) continue;
        ASSERT_TRUE(kalvera::testing::wait_until([&, id = id] { return !sink.of(id).empty(); }, 10s))
            << "no message on the channel of " << name;
        expect_holds(sink.of(id).front(), message_type(name), name + " message");
    }
}

INSTANTIATE_TEST_SUITE_P(LaptopAndDock, DeclarationOnFixture, ::testing::Values(kLaptop, kDock),
                         [](const ::testing::TestParamInfo<fs::path>& fixture) {
                             return fixture.param.stem().string();
                         });

}  // namespace command_declaration_test_cases
}  // namespace
