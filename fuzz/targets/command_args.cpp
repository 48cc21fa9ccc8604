// Fuzz target: binding a command's arguments from the JSON text the page sent.
// The keys are the program's own (the first byte picks one), the rest of the
// input is the arguments' text.
// Every getter either answers a value inside its type's range or refuses with
// a sentence naming the command; nothing else may escape (no other exception,
// no crash), and "absent" and "null" read alike.

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "commands/args.hpp"
#include "fuzz_check.hpp"

namespace {

constexpr std::string_view kCommand = "fuzz_command";

// Runs one getter; true when it answered, false when it refused properly.
template <class Getter>
bool answers(Getter&& getter) {
    try {
        getter();
        return true;
    } catch (const kalvera::commands::BindError& refused) {
        const std::string_view text = refused.what();
        FUZZ_REQUIRE(text.find("`fuzz_command`") != std::string_view::npos);
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<std::string_view, 12> kKeys = {
        "deviceId", "channel", "limit", "visible", "days", "plan", "name", "fromMs", "toMs", "refresh", "id", "x"};
    if (size == 0) return 0;
    const std::string key(kKeys[data[0] % kKeys.size()]);
    const std::string text(fuzz::as_text(data + 1, size - 1));

    std::optional<kalvera::commands::Args> args;
    if (!answers([&] { args.emplace(kCommand, text); })) return 0;

    using kalvera::commands::Args;
    const Args& a = *args;
    const bool has_text = answers([&] { (void)a.text(key); });
    std::optional<std::string> maybe_text;
    if (answers([&] { maybe_text = a.opt_text(key); }) && maybe_text) FUZZ_REQUIRE(has_text);
    answers([&] { (void)a.boolean(key); });
    answers([&] { (void)a.opt_boolean(key); });
    answers([&] { (void)a.i64(key); });
    answers([&] { (void)a.opt_i64(key); });
    answers([&] { (void)a.u32(key); });
    std::optional<std::uint8_t> small;
    answers([&] { small = a.opt_u8(key); });
    answers([&] { (void)a.opt_u64(key); });
    answers([&] { (void)a.object(key); });
    kalvera::bridge::ChannelId channel = 0;
    if (answers([&] { channel = a.channel(key); }))
        FUZZ_REQUIRE(kalvera::bridge::parse_channel_argument(kalvera::bridge::channel_argument(channel)) == channel);

    // A required text that answered is also there as an optional one.
    if (has_text) {
        std::optional<std::string> again;
        FUZZ_REQUIRE(answers([&] { again = a.opt_text(key); }) && again.has_value());
    }
    return 0;
}
