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
// signed version record, lines of text that name the version it is for
// ("version:1.2.0") and the package by its BLAKE2b-512 digest
// ("blake2b:<128 lower-case hex digits>"). The signature covers the record
// and must verify with the public key of the build. The check reads only the
// manifest: a build is offered when its record verifies, names the offered
// version and that version is newer than the running one. The package is
// downloaded only on installation, and accepted only when its digest is the
// one the record names. Everything travels over HTTPS with the peer and its
// host name verified; redirects may only lead to https addresses.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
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
    std::string digest;  // the package's BLAKE2b-512 as the signed record names it (hex)
};

// -1, 0, 1 as `a` is older than, the same as, newer than `b`; none when either
// is not a version ("MAJOR.MINOR.PATCH" with an optional "-pre-release").
[[nodiscard]] std::optional<int> compare_versions(const std::string& a, const std::string& b);

// Fetches the manifest and, when it offers a newer build, verifies its signed
// version record (nothing else is downloaded). None: no newer build. A stop
// requested through `stop` ends a transfer.
[[nodiscard]] std::expected<std::optional<Offer>, UpdaterError> check(const UpdaterSettings& settings,
                                                                      std::stop_token stop = {});

// Downloads the offered package and checks it against the signed record.
[[nodiscard]] std::expected<void, UpdaterError> download(const UpdaterSettings& settings, const Offer& offer,
                                                         std::stop_token stop = {});

// What update_check answers. A build without an update address fails with
// the no-address failure (logged as a warning), as install_command does;
// "unsupported" is never answered.
[[nodiscard]] std::expected<UpdateStatus, UpdateFailure> check_command(const UpdaterSettings& settings,
                                                                       std::stop_token stop = {});

// What update_install answers: always a failure here, since the system's
// package manager installs new builds; the package is downloaded and
// verified first.
[[nodiscard]] UpdateFailure install_command(const UpdaterSettings& settings, std::stop_token stop = {});

}  // namespace kalvera::update
