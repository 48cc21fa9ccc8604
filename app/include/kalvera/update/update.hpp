#pragma once

// Updates: the check against the update server and the answers of the two
// update commands.
//
// The server publishes a manifest (JSON) at the update address of the build:
//
//   {"version": "1.2.0", "notes": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…/kalvera-1.2.0.tar.zst",
//                                   "signature": "<base64>"}}}
//
// The signature decodes to 64 bytes of Ed25519 signature followed by the
// signed text, which names the version it is for on a line "version:1.2.0".
// The signature covers BLAKE2b-512 of the package's bytes followed by the
// signed text, and must verify with the public key of the build. A build is
// offered only when its package has been downloaded and verified and its
// version is newer than the running one. Everything travels over HTTPS with the
// peer and its host name verified; redirects may only lead to https addresses.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kalvera_platform/json/write.hpp"

namespace kalvera::update {

// The answer of update_check.
struct UpdateStatus {
    enum class State : std::uint8_t { UpToDate, Available, Unsupported };
    State state = State::UpToDate;
    std::string current;
    std::string version;               // Available only
    std::optional<std::string> notes;  // Available only
};

// What the page shows when an update step fails, and whether the update it
// offered is gone.
struct UpdateFailure {
    std::string message;
    bool withdraws_offer = false;
};

template <class Sink>
void write_json(Sink& sink, const UpdateStatus& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    switch (value.state) {
        case UpdateStatus::State::UpToDate:
            json::field(sink, "state", std::string_view("upToDate"));
            json::field(sink, "current", value.current);
            break;
        case UpdateStatus::State::Available:
            json::field(sink, "state", std::string_view("available"));
            json::field(sink, "current", value.current);
            json::field(sink, "version", value.version);
            json::field(sink, "notes", value.notes);
            break;
        case UpdateStatus::State::Unsupported:
            json::field(sink, "state", std::string_view("unsupported"));
            break;
    }
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const UpdateFailure& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "message", value.message);
    json::field(sink, "withdrawsOffer", value.withdraws_offer);
    sink.end_object();
}

// The failures of the updater, by what they mean for the user.
struct UpdaterError {
    enum class Kind : std::uint8_t {
        NoEndpoint,          // no update address in this build
        Network,             // connection, TLS, HTTP status, transfer
        BadResponse,         // manifest unreadable, version unparsable
        NoPackage,           // no package for this computer in the manifest
        WorkingDirectory,    // no working folder for the installation
        SignatureInvalid,    // not base64, too short, or does not verify
        RestoreFailed,       // installation failed, old build not put back (`path`)
        InsecureAddress,     // an address that is not https
        SignatureVersion,    // signed for `signed_version`, offered `offered_version`
        SignatureNoVersion,  // the signed text names no version
        Other,               // anything else (`detail`)
    };
    Kind kind = Kind::Other;
    std::string detail;  // the updater's own text of the failure (for logs and "Other")
    std::string signed_version;
    std::string offered_version;
    std::string path;
};

// The failure as the page sees it; logs it.
[[nodiscard]] UpdateFailure describe(const UpdaterError& error);

struct UpdaterSettings {
    std::string endpoint;    // the manifest's https address; empty: none in this build
    std::string public_key;  // base64 of the 32-byte Ed25519 public key
    std::string current_version;
    std::string target;   // the manifest's platform key of this build, e.g. "linux-x86_64"
    std::string ca_file;  // trusted roots; empty: the system's
    std::size_t max_manifest_bytes = 64 * 1024;
    std::size_t max_package_bytes = 512 * 1024 * 1024;
    long connect_timeout_s = 15;
    long manifest_timeout_s = 30;
    long package_timeout_s = 900;
};

// The settings compiled into this build (address and key are build settings).
[[nodiscard]] UpdaterSettings built_in_settings();

struct Offer {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
};

// -1, 0, 1 as `a` is older than, the same as, newer than `b`; none when either
// is not a version ("MAJOR.MINOR.PATCH" with an optional "-pre-release").
[[nodiscard]] std::optional<int> compare_versions(const std::string& a, const std::string& b);

// Fetches the manifest and, when it offers a newer build, downloads and
// verifies its package. None: no newer build.
[[nodiscard]] std::expected<std::optional<Offer>, UpdaterError> check(const UpdaterSettings& settings);

// What update_check answers: "unsupported" in a build without an update address.
[[nodiscard]] std::expected<UpdateStatus, UpdateFailure> check_command(const UpdaterSettings& settings);

// What update_install answers: always a failure here, since the system's
// package manager installs new builds.
[[nodiscard]] UpdateFailure install_command(const UpdaterSettings& settings);

}  // namespace kalvera::update
