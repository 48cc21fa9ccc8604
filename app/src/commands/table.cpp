#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/call.hpp"
#include "kalvera/commands/handler.hpp"

namespace kalvera::commands {

namespace {

struct Row {
    std::string_view name;
    Kind kind;
    Binds binds;
    std::span<const std::string_view> args;
    Body body;
};

// Every command in the order of registration, with its body, from the
// declaration of the commands (the page's client is generated from it too).
#include "command_rows.inc"

struct Table {
    std::vector<CommandInfo> infos;
    std::unordered_map<std::string_view, std::size_t> index;

    Table() {
        infos.reserve(kRows.size());
        for (const Row& row : kRows) {
            index.emplace(row.name, infos.size());
            infos.push_back(CommandInfo{row.name, row.kind, row.binds, row.args});
        }
    }
};

const Table& table() {
    static const Table instance;
    return instance;
}

}  // namespace

std::span<const CommandInfo> command_table() noexcept { return table().infos; }

const CommandInfo* find_command(std::string_view name) noexcept {
    const auto& t = table();
    const auto found = t.index.find(name);
    return found == t.index.end() ? nullptr : &t.infos[found->second];
}

Body body_of(std::string_view name) noexcept {
    const auto& t = table();
    const auto found = t.index.find(name);
    return found == t.index.end() ? nullptr : kRows[found->second].body;
}

}  // namespace kalvera::commands
