// The command bodies that reach outside the computer: the update check, the
// update installation and opening a link in the browser.

#include <string>
#include <unordered_map>

#include "commands/call.hpp"
#include "commands/handler_impl.hpp"
#include "kalvera/links/links.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/update/update.hpp"

namespace kalvera::commands {

namespace {

using bridge::CommandReply;

CommandReply update_check(Call& call) {
    auto status = update::check_command(update::built_in_settings(), quit_token(call));
    if (!status) return refuse(status.error().message);
    return answer(*status);
}

// Rejects with the whole failure record, never with a bare sentence.
CommandReply update_install(Call& call) {
    return CommandReply::rejection_value(
        kalvera_platform::json::to_compact(update::install_command(update::built_in_settings(), quit_token(call))));
}

CommandReply open_external_link(Call& call) {
    const std::string url = call.args.text("url");
    if (auto opened = links::open(url); !opened) return refuse(opened.error());
    return answer_null();
}

}  // namespace

Body outside_body_of(std::string_view name) noexcept {
    static const std::unordered_map<std::string_view, Body> table{
        {"update_check", update_check},
        {"update_install", update_install},
        {"open_external_link", open_external_link},
    };
    const auto found = table.find(name);
    return found == table.end() ? nullptr : found->second;
}

}  // namespace kalvera::commands
