// The command bodies that reach outside the computer: the update check, the
// update installation and opening a link in the browser.

#include <string>

#include "commands/call.hpp"
#include "commands/handler_impl.hpp"
#include "kalvera/links/links.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/update/update.hpp"

namespace kalvera::commands {

namespace {

using bridge::CommandReply;

}  // namespace

CommandReply bodies::update_check(Call& call) {
    auto status = update::check_command(update::built_in_settings(), quit_token(call));
    if (!status) return refuse(status.error().message);
    return answer(*status);
}

// Rejects with the whole failure record, never with a bare sentence.
CommandReply bodies::update_install(Call& call) {
    return CommandReply::rejection_value(
        kalvera_platform::json::to_compact(update::install_command(update::built_in_settings(), quit_token(call))));
}

CommandReply bodies::open_external_link(Call& call) {
    const std::string url = call.args.text("url");
    if (auto opened = links::open(url); !opened) return refuse(opened.error());
    return answer_null();
}

}  // namespace kalvera::commands
