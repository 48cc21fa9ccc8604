#pragma once

// What a command body gets, and the helpers the bodies share.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "commands/args.hpp"
#include "kalvera/bridge/dispatcher.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera::state {
class AppState;
}

namespace kalvera::commands {

struct Call {
    std::string_view name;
    const Args& args;
    // Set for commands that bind the state; for those that bind the
    // application handle it may be null (see app()).
    std::shared_ptr<state::AppState> state;
    CommandHandler::Impl& handler;
    // The call's answer path, for a body that answers later (save_setting);
    // such a body takes it, and what it returns is then not sent.
    bridge::Responder* responder = nullptr;

    // The state of a body that looks it up itself; refuses with
    // "Anwendungszustand nicht verfügbar." when none is registered.
    [[nodiscard]] state::AppState& app() const;
};

using Body = bridge::CommandReply (*)(Call&);

// The body of each command of the declaration (commands.json), named as the
// command: `bodies::get_app_info` answers "get_app_info". They are defined in
// bodies.cpp and the group files *_bodies.cpp as `CommandReply
// bodies::<name>(Call& call)`. The command table holds each one, so a declared
// command without its body fails the link and a body without a declaration
// fails the compile (a qualified definition needs the declaration).
namespace bodies {
#include "command_bodies.inc"
}  // namespace bodies

// The body of a declared command; nullptr for an unknown name.
[[nodiscard]] Body body_of(std::string_view name) noexcept;

template <class T>
[[nodiscard]] bridge::CommandReply answer(const T& value) {
    return bridge::CommandReply::answer(kalvera_platform::json::to_compact(value));
}
// Requested when the program quits: work that can stop early (a transfer, a
// print) ends then instead of holding the quit.
[[nodiscard]] std::stop_token quit_token(const Call& call);

// Stores one settings row and answers the call once the writer has committed
// it (null) or refused it (the storage sentence), without holding the thread
// the call runs on. Without a database: the no-database sentence at once.
[[nodiscard]] bridge::CommandReply save_setting(Call& call, std::string_view key, std::string value);

[[nodiscard]] inline bridge::CommandReply answer_null() { return bridge::CommandReply::answer("null"); }
[[nodiscard]] inline bridge::CommandReply refuse(std::string_view sentence) {
    return bridge::CommandReply::rejection(sentence);
}
[[nodiscard]] inline bridge::CommandReply refuse(std::string_view de, std::string_view en) {
    return bridge::CommandReply::rejection(kalvera_i18n::pick(de, en));
}
// A sentence followed by a cause, in the UI language.
[[nodiscard]] inline std::string with_cause(std::string_view de, std::string_view en, std::string_view cause) {
    return fmt::format("{}{}", kalvera_i18n::pick(de, en), cause);
}

}  // namespace kalvera::commands
