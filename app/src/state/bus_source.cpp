/*
 * Decides which bus the program shows: a backend handed in by the caller, a recording named by the
 * environment, or this machine's own devices, in that order. The choice fills a BusSource with a
 * backend, link counters, disk ejection and media that belong together, so a recording is not
 * paired with live counters or real ejection unless the caller supplies the disks. Only a source
 * loaded from a named file remembers its path, which follow_fixture_file later needs.
 */
#include "kalvera/state/bus_source.hpp"

#include <utility>

#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/live_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_macos/traffic/fixture_link_counters.hpp"

namespace kalvera::state {

namespace {

// A recorded bus: counters set by hand, and nothing is ever ejected for it.
BusSource recorded_bus_source(kalvera_macos::Backend backend) {
    BusSource source;
    source.backend = std::move(backend);
    source.links = std::make_shared<kalvera_macos::link_counters::FixtureLinkCounters>();
    source.disks = kalvera_macos::disk_eject::make_absent_arbitration(
        "Der angezeigte Bus ist eine Aufzeichnung, nicht der dieses Rechners; ausgeworfen wird nichts.",
        "The bus shown is a recording, not this computer's; nothing is ejected.");
    source.media = kalvera_macos::media_system::empty_media_backend();
    return source;
}

// This machine's own device folders and events, udisks2 and getifaddrs.
BusSource live_bus_source() {
    BusSource source;
    source.backend = kalvera_macos::live_backend("/");
    source.links = std::make_shared<kalvera_macos::link_counters::SystemLinkCounters>();
    source.disks = kalvera_macos::disk_eject::make_udisks_arbitration();
    source.media = kalvera_macos::media_system::empty_media_backend();
    return source;
}

// The fixture KALVERA_REGISTRY_FIXTURE names, when it is set: its file and
// its registry, or the loader's sentence.
struct NamedFixture {
    std::filesystem::path file;
    std::expected<std::shared_ptr<kalvera_macos::registry::FixtureRegistry>, std::string> registry;
};

// Unset and empty both mean that no fixture is wanted. A file that fails to load still returns a
// value, holding the error, so callers can tell this from no fixture at all.
std::optional<NamedFixture> named_fixture(const std::function<std::optional<std::string>(const char*)>& env) {
    const auto fixture = env("KALVERA_REGISTRY_FIXTURE");
    if (!fixture || fixture->empty()) return std::nullopt;
    auto registry = kalvera_macos::registry::FixtureRegistry::load_file(*fixture);
    if (!registry) return NamedFixture{*fixture, std::unexpected(registry.error().message_text())};
    return NamedFixture{*fixture, std::move(*registry)};
}

}  // namespace

// Returns null for a live bus and for a backend handed in directly, as neither has a file to
// follow. The watch shares the registry with the backend.
std::unique_ptr<kalvera_macos::registry::FixtureFileWatch> BusSource::follow_fixture_file() const {
    if (!fixture_file) return nullptr;
    auto registry = std::dynamic_pointer_cast<kalvera_macos::registry::FixtureRegistry>(backend.registry);
    if (!registry) return nullptr;
    return std::make_unique<kalvera_macos::registry::FixtureFileWatch>(std::move(registry), *fixture_file);
}

std::expected<BusSource, std::string> choose_bus_source(
    const std::function<std::optional<std::string>(const char*)>& env, std::optional<kalvera_macos::Backend> given,
    std::shared_ptr<kalvera_macos::disk_eject::DiskArbitration> disks) {
    std::expected<BusSource, std::string> source = [&]() -> std::expected<BusSource, std::string> {
        if (given) return recorded_bus_source(std::move(*given));
        if (auto fixture = named_fixture(env)) {
            // A broken fixture is an error and does not fall back to the live bus, which would
            // show real devices in place of the recording.
            if (!fixture->registry) return std::unexpected(std::move(fixture->registry.error()));
            auto recorded = recorded_bus_source(kalvera_macos::fixture_backend(std::move(*fixture->registry)));
            recorded.fixture_file = std::move(fixture->file);
            return recorded;
        }
        return live_bus_source();
    }();
    // Replaces the ejection part of whichever source was chosen, recordings included; a null
    // pointer keeps the source's own.
    if (source && disks) source->disks = std::move(disks);
    return source;
}

// Follows the same precedence but returns only the registry, and null where choose_bus_source
// would return the load error. A named file is loaded anew here, so the result is not the object
// inside a BusSource.
std::shared_ptr<kalvera_macos::registry::Registry> choose_registry(
    const std::function<std::optional<std::string>(const char*)>& env, std::optional<kalvera_macos::Backend> given) {
    if (given) return std::move(given->registry);
    if (auto fixture = named_fixture(env)) return fixture->registry ? std::move(*fixture->registry) : nullptr;
    return kalvera_macos::live_backend("/").registry;
}

}  // namespace kalvera::state
