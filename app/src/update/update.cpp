/*
 * Looks for a newer build, verifies what is offered and tells the user the outcome, but installs
 * nothing itself. check fetches the manifest over HTTPS, compares versions and verifies the signed
 * record, which ties the offered version to the digest of its package. download then streams the
 * package through the same hash and compares the result with that digest. check_command and
 * install_command run these steps and pass any error to describe, which logs it and words it for
 * the user. Each run fetches the manifest anew, as no offer is kept between calls.
 */
#include "kalvera/update/update.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/logging/log.hpp"

namespace kalvera::update {

namespace {

namespace logging = kalvera_platform::logging;
using kalvera_i18n::pick;
using Kind = UpdaterError::Kind;

constexpr logging::Logger kLog{"kalvera::update"};
// Length of the signature at the front of the decoded signature field; the signed record follows
// it directly.
constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;
// 64 bytes, written as 128 hex digits in the record.
constexpr std::size_t kDigestBytes = crypto_generichash_BYTES_MAX;

// Fills in kind and detail only. The path and the two versions, which describe needs for some
// kinds, have to be set by the code that knows them.
UpdaterError error(Kind kind, std::string detail) {
    UpdaterError e;
    e.kind = kind;
    e.detail = std::move(detail);
    return e;
}

// Both libraries must be set up before their first use. check and download each call this, so
// either may come first, and call_once makes a second thread wait until the setup is done.
// sodium_init also returns 1 when it was already initialised, so only a negative value is a
// failure.
void init_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        if (sodium_init() < 0) std::abort();  // no usable random source
    });
}

// The numbers are kept as integers so that 1.10.0 ranks above 1.9.0, which a comparison as text
// would turn round. Build metadata after a plus sign is not kept.
struct Version {
    std::array<std::uint64_t, 3> numbers{};
    std::string pre_release;
};

// Accepts "0" and "10" but neither an empty part nor "01". A value beyond 64 bits fails through
// ec, and "12x" fails because the parser stops before the end of the text.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Version> parse_version(std::string_view text) {
    Version v;
    // The plus sign is cut off first because the metadata may contain a dash. "1.4.0-rc.1+7"
    // becomes "1.4.0-rc.1", then the pre-release "rc.1" and the numbers 1, 4 and 0.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(text.substr(dash + 1));
        if (v.pre_release.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const auto n = number(text.substr(0, dot));
        if (!n) return std::nullopt;
        v.numbers[i] = *n;
        if (!last) text.remove_prefix(dot + 1);
    }
    return v;
}

// A transfer's body goes to `sink`, which answers false to stop it.
struct Transfer {
    std::size_t max_bytes = 0;
    // Never exceeds max_bytes, since on_data refuses a block before counting it.
    std::size_t received = 0;
    // Lets fetch tell a body over the limit from other write failures, which curl reports with the
    // same code.
    bool too_large = false;
    std::function<void(std::string_view)> sink;
    std::stop_token stop;  // a requested stop ends the transfer
};

// A nonzero result makes curl end with CURLE_ABORTED_BY_CALLBACK. curl also calls this while no
// data arrives, so a stop is noticed on a stalled connection too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Compares with the room left, which cannot wrap because received stays within the limit. With
    // a limit of 100 and 90 received, a block of 10 passes and one of 11 is refused whole, without
    // reaching the sink.
    if (n > transfer->max_bytes - transfer->received) {
        transfer->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    transfer->received += n;
    transfer->sink(std::string_view(data, n));
    return n;
}

// Carries just the HTTP status, as the body has already gone to the sink by the time fetch
// returns.
struct Fetched {
    long status = 0;
};

// One GET over HTTPS with the peer and its host name verified; a body larger
// than the transfer's limit fails with `too_large_kind`.
std::expected<Fetched, UpdaterError> fetch(const UpdaterSettings& settings, const std::string& url, long timeout_s,
                                           Transfer& transfer, Kind too_large_kind) {
    // The owner frees the handle on every return path below.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(error(Kind::Other, "curl_easy_init"));
    // Starts out zeroed so that an empty text shows that curl left no detail; the general text for
    // the code is used then.
    std::array<char, CURL_ERROR_SIZE> message{};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are held to the same rule as the first address, so one that leads to plain http
    // fails with CURLE_UNSUPPORTED_PROTOCOL and is reported below as an insecure address.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // This is the lowest version accepted; newer ones can still be negotiated.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // A file given here takes the place of curl's default certificate bundle; an empty setting
    // keeps the default.
    if (!settings.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_s);
    // Limits the whole transfer including the connection phase, which has its own limit above.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout_s);
    // Keeps curl from using signals for its timeouts, which would affect the whole process when
    // several threads run.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // An answer such as 404 counts as a completed transfer and its body still reaches the sink.
    // Callers therefore have to look at the status before they use what was received.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 0L);
    // Ends the transfer early when the server announces too large a size. A body without an
    // announced length is caught by the count in on_data.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_bytes));
    const std::string agent = fmt::format("Kalvera/{}", settings.current_version);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default; without this line on_progress would never run and a
    // requested stop would go unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(h);
    const std::string text = message[0] != '\0' ? std::string(message.data()) : std::string(curl_easy_strerror(code));
    // Has to come before the other tests: a block refused by on_data arrives here as a write error
    // and would otherwise be reported as a network failure.
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected(error(too_large_kind, fmt::format("{}: more than {} bytes", url, transfer.max_bytes)));
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        return std::unexpected(error(Kind::InsecureAddress, fmt::format("{}: {}", url, text)));
    }
    if (code == CURLE_URL_MALFORMAT) return std::unexpected(error(Kind::Other, fmt::format("{}: {}", url, text)));
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        return std::unexpected(error(Kind::Other, fmt::format("{}: {}", url, pick("abgebrochen", "cancelled"))));
    }
    // Everything not singled out above, such as a failed name lookup, a rejected certificate, a
    // timeout or a sixth redirect, counts as a network failure.
    if (code != CURLE_OK) return std::unexpected(error(Kind::Network, fmt::format("{}: {}", url, text)));
    Fetched fetched;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &fetched.status);
    return fetched;
}

// Only https addresses are fetched.
std::expected<void, UpdaterError> require_https(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    // No flag asks for a default scheme, so an address without one does not parse instead of being
    // completed by a guess.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::unexpected(error(Kind::Other, fmt::format("URL unparsable: {}", url)));
    }
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return std::unexpected(error(Kind::Other, fmt::format("URL unparsable: {}", url)));
    }
    // The result is kept as a bool because the view points into memory that is freed on the next
    // line.
    const bool https = std::string_view(scheme) == "https";
    curl_free(scheme);
    if (!https) return std::unexpected(error(Kind::InsecureAddress, fmt::format("not https: {}", url)));
    return {};
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    // Four characters yield three bytes, and the extra three cover an incomplete last group: 10
    // characters get 9 bytes of room. The vector is cut to the real length after decoding.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // With no characters to ignore and no end pointer, decoding fails on a space, a line break or
    // anything left over after the data. This variant also demands the padding.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The value of a signed record's first line "<key>:…"; none without one.
std::optional<std::string> record_line(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The colon must follow the key directly, so "version2:1" does not answer a search for
        // "version". The size test keeps the index within the line. Nothing is trimmed: "version:
        // 1.5.0" yields a value with a leading space, which check would find unequal to "1.5.0".
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
            return std::string(line.substr(key.size() + 1));
        }
        // The last line may lack a line break; it has been looked at by now, so the search ends
        // here.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::string hex(const unsigned char* data, std::size_t size) {
    // sodium_bin2hex also writes a terminating zero, which needs the extra character and is
    // removed again below. The digits are lower case, as check demands of the digest in the
    // record.
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}

// What the manifest claims, before any signature has been checked. The signature field is still
// base64 here.
struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
};

std::expected<Manifest, UpdaterError> read_manifest(const std::string& text, const std::string& target) {
    const auto bad = [](std::string detail) { return std::unexpected(error(Kind::BadResponse, std::move(detail))); };
    // With exceptions switched off, a syntax error gives a discarded value, which the next line
    // turns into an error.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return bad("manifest is not a JSON object");
    Manifest m;
    const auto version = doc.find("version");
    if (version == doc.end() || !version->is_string()) return bad("manifest without \"version\"");
    m.version = version->get<std::string>();
    // One leading v is dropped, so "v1.5.0" becomes "1.5.0". The signed record is compared with
    // this shortened form and so has to name the version without the v.
    if (!m.version.empty() && m.version.front() == 'v') m.version.erase(0, 1);
    // Notes are optional, and a value of another type is ignored without failing the manifest.
    if (const auto notes = doc.find("notes"); notes != doc.end() && notes->is_string()) {
        m.notes = notes->get<std::string>();
    }
    const auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return bad("manifest without \"platforms\"");
    const auto entry = platforms->find(target);
    // A missing entry is a kind of its own because the manifest itself is usable. This is found
    // before the versions are compared, so it is reported even when the manifest names no newer
    // build.
    if (entry == platforms->end()) {
        return std::unexpected(error(Kind::NoPackage, fmt::format("no package for {} in the manifest", target)));
    }
    if (!entry->is_object()) return bad(fmt::format("platform entry {} is not an object", target));
    const auto url = entry->find("url");
    if (url == entry->end() || !url->is_string()) return bad(fmt::format("platform entry {} without \"url\"", target));
    m.url = url->get<std::string>();
    const auto signature = entry->find("signature");
    if (signature == entry->end() || !signature->is_string()) {
        return std::unexpected(error(Kind::SignatureInvalid, "signature missing"));
    }
    m.signature = signature->get<std::string>();
    return m;
}

}  // namespace

// Words an error for the user and also writes it to the log, so it should be called once per
// failure. The technical detail goes to the log; only the kind Other shows it to the user as well.
UpdateFailure describe(const UpdaterError& e) {
    UpdateFailure f;
    // Set for an unreachable server and an unusable answer, which are logged at debug level; the
    // other kinds reaching the end of the function are logged as warnings.
    bool quiet = false;
    switch (e.kind) {
        case Kind::NoEndpoint: {
            // A fact of the build, met by the page's check at every start:
            // told once per run, not as a failure.
            static std::once_flag told;
            bool first = false;
            // The lambda runs for the first caller in the process only, so first stays false on
            // later calls. Returning from this case directly also skips the logging at the end.
            std::call_once(told, [&] { first = true; });
            if (first) kLog.info("Keine Update-Adresse in dieser Fassung — die Suche nach neuen Fassungen entfällt");
            return {std::string(pick("Für diese Fassung ist keine Update-Adresse hinterlegt.",
                                     "No update address is configured for this build.")),
                    true};
        }
        case Kind::Network:
            f = {
                std::string(pick("Der Update-Server war nicht erreichbar.", "The update server could not be reached.")),
                false};
            quiet = true;
            break;
        case Kind::BadResponse:
            f = {std::string(pick("Der Update-Server hat keine verwertbare Antwort geschickt.",
                                  "The update server did not send a usable response.")),
                 false};
            quiet = true;
            break;
        case Kind::NoPackage:
            f = {std::string(pick("Für diesen Rechner gibt es in der angebotenen Fassung kein passendes Paket.",
                                  "The offered build has no suitable package for this computer.")),
                 true};
            break;
        case Kind::WorkingDirectory:
            f = {std::string(pick("Für die Installation ließ sich kein Arbeitsverzeichnis anlegen.",
                                  "No working directory could be created for the installation.")),
                 false};
            break;
        case Kind::SignatureInvalid:
            f = {std::string(
                     pick("Die Signatur der angebotenen Fassung ließ sich nicht prüfen. Installiert wurde nichts.",
                          "The signature of the offered build could not be verified. Nothing was installed.")),
                 true};
            break;
        case Kind::RestoreFailed:
            // The text is chosen by language at run time, so fmt cannot check it while compiling.
            // Both languages must keep the same placeholders in the same order as the arguments.
            f = {fmt::format(fmt::runtime(pick("Die Installation ist fehlgeschlagen, und die bisherige Fassung ließ "
                                               "sich nicht zurücklegen. Sie liegt unter {}.",
                                               "The installation failed, and the previous build could not be "
                                               "restored. It is located at {}.")),
                             e.path),
                 true};
            break;
        case Kind::InsecureAddress:
            f = {std::string(pick("Die hinterlegte Update-Adresse ist nicht per HTTPS erreichbar; so wird nichts "
                                  "geladen.",
                                  "The configured update address is not reachable over HTTPS; nothing is "
                                  "downloaded this way.")),
                 true};
            break;
        case Kind::SignatureVersion:
            f = {fmt::format(fmt::runtime(pick(
                                 "Die Signatur gilt für Version {}, angeboten wurde {}. Das kann ein Fehler auf dem "
                                 "Server sein oder der Versuch, eine andere Fassung unterzuschieben. Installiert "
                                 "wurde nichts.",
                                 "The signature is for version {}, but {} was offered. This may be a server error or "
                                 "an attempt to substitute a different build. Nothing was installed.")),
                             e.signed_version, e.offered_version),
                 true};
            break;
        case Kind::SignatureNoVersion:
            f = {std::string(pick("Die Signatur nennt nicht, für welche Version sie gilt. Installiert wurde nichts.",
                                  "The signature does not state which version it applies to. Nothing was "
                                  "installed.")),
                 true};
            break;
        case Kind::Other:
            f = {fmt::format(fmt::runtime(pick("Die Aktualisierung ist fehlgeschlagen: {}", "The update failed: {}")),
                             e.detail),
                 false};
            break;
    }
    if (quiet) {
        kLog.debug("Aktualisierung nicht möglich", {{"error", e.detail}});
    } else {
        kLog.warn("Aktualisierung fehlgeschlagen", {{"error", e.detail}});
    }
    return f;
}

// Gives -1 when a is older, 1 when it is newer and 0 when both rank equal, or nothing if either
// text does not parse. "1.2.0+a" and "1.2.0+b" are equal because parsing drops the metadata.
std::optional<int> compare_versions(const std::string& a, const std::string& b) {
    const auto va = parse_version(a);
    const auto vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    // The arrays compare from left to right, and the first difference decides: 1.10.0 against
    // 1.9.3 gives 1 because 10 is greater than 9. The pre-release matters only when all three
    // numbers agree.
    if (va->numbers != vb->numbers) return va->numbers < vb->numbers ? -1 : 1;
    // A pre-release comes before its release.
    if (va->pre_release == vb->pre_release) return 0;
    if (va->pre_release.empty()) return 1;
    if (vb->pre_release.empty()) return -1;
    return va->pre_release < vb->pre_release ? -1 : 1;
}

// There are three outcomes: an error, an empty optional when there is nothing newer, and an offer
// whose version and digest come from a verified record. The address and the key are tested before
// the network is used, so an unusable build setting fails without a request.
std::expected<std::optional<Offer>, UpdaterError> check(const UpdaterSettings& settings, std::stop_token stop) {
    init_libraries();
    if (settings.endpoint.empty()) return std::unexpected(error(Kind::NoEndpoint, "no update address in this build"));
    if (auto https = require_https(settings.endpoint); !https) return std::unexpected(https.error());
    const auto key = from_base64(settings.public_key);
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) {
        return std::unexpected(error(Kind::Other, "the public update key of this build is unreadable"));
    }

    std::string text;
    // The sink appends to text by reference, so text has to outlive the transfer. Size and limit
    // are counted in on_data, which keeps the string within max_manifest_bytes.
    Transfer manifest_transfer{settings.max_manifest_bytes, 0, false, [&](std::string_view d) { text.append(d); },
                               std::move(stop)};
    const auto got =
        fetch(settings, settings.endpoint, settings.manifest_timeout_s, manifest_transfer, Kind::BadResponse);
    if (!got) return std::unexpected(got.error());
    // Status 204 is the server's way to say that there is no update; it has no body, so it must
    // not reach the manifest parser.
    if (got->status == 204) return std::nullopt;
    if (got->status != 200) {
        return std::unexpected(error(Kind::Network, fmt::format("{}: HTTP status {}", settings.endpoint, got->status)));
    }

    auto manifest = read_manifest(text, settings.target);
    if (!manifest) return std::unexpected(manifest.error());
    const auto order = compare_versions(manifest->version, settings.current_version);
    if (!order) {
        return std::unexpected(error(Kind::BadResponse, fmt::format("version text unparsable: {} or {}",
                                                                    manifest->version, settings.current_version)));
    }
    // An equal or older version ends the check quietly, so a manifest naming an earlier build
    // never leads to an offer.
    if (*order <= 0) return std::nullopt;
    // The package address comes from the manifest, not from the build, and so needs its own test.
    // It is refused here, before the user is shown an offer.
    if (auto https = require_https(manifest->url); !https) return std::unexpected(https.error());

    // The signed version record: it must verify with the key of this build,
    // name the offered version and the package's digest.
    const auto signature = from_base64(manifest->signature);
    if (!signature) return std::unexpected(error(Kind::SignatureInvalid, "signature not base64"));
    // Equality is refused too, as it would leave an empty record. With 200 decoded bytes, the
    // first 64 are the signature and the other 136 the record.
    if (signature->size() <= kSignatureBytes)
        return std::unexpected(error(Kind::SignatureInvalid, "signature too short"));
    const unsigned char* record = signature->data() + kSignatureBytes;
    const std::size_t record_size = signature->size() - kSignatureBytes;
    // Covers the exact bytes of the record, and nothing is read from them until this has
    // succeeded.
    if (crypto_sign_verify_detached(signature->data(), record, record_size, key->data()) != 0) {
        return std::unexpected(error(Kind::SignatureInvalid, "the version record's signature does not verify"));
    }
    const std::string_view signed_text(reinterpret_cast<const char*>(record), record_size);
    const auto named = record_line(signed_text, "version");
    if (!named) return std::unexpected(error(Kind::SignatureNoVersion, "the signature names no version"));
    // Compared as text, not by rank, so "1.5.0" and "1.5.0+7" do not match. Without this test, a
    // valid record of one version could be presented under the number of another.
    if (*named != manifest->version) {
        UpdaterError e =
            error(Kind::SignatureVersion, fmt::format("signed for {}, offered {}", *named, manifest->version));
        e.signed_version = *named;
        e.offered_version = manifest->version;
        return std::unexpected(std::move(e));
    }
    const auto digest = record_line(signed_text, "blake2b");
    // Upper case is refused because download compares the digest as text with lower-case digits;
    // such a record could never match.
    if (!digest || digest->size() != kDigestBytes * 2 ||
        digest->find_first_not_of("0123456789abcdef") != std::string::npos) {
        return std::unexpected(error(Kind::SignatureInvalid, "the version record names no package digest"));
    }
    return Offer{manifest->version, manifest->notes, manifest->url, *digest};
}

// Keeps no byte of the package: each block goes into the hash and is then dropped. Success
// therefore says that the package at this address matches the offer, and leaves no file behind.
std::expected<void, UpdaterError> download(const UpdaterSettings& settings, const Offer& offer, std::stop_token stop) {
    init_libraries();
    crypto_generichash_state state;
    // No key is used. The length given here has to be the same as the one given to
    // crypto_generichash_final.
    crypto_generichash_init(&state, nullptr, 0, kDigestBytes);
    Transfer package_transfer{settings.max_package_bytes, 0, false,
                              [&](std::string_view d) {
                                  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(d.data()),
                                                            d.size());
                              },
                              std::move(stop)};
    const auto package = fetch(settings, offer.url, settings.package_timeout_s, package_transfer, Kind::Other);
    if (!package) return std::unexpected(package.error());
    // Tested before the digest, since the body of an error page was hashed as well and would
    // otherwise be reported as a signature failure.
    if (package->status != 200) {
        return std::unexpected(error(Kind::Network, fmt::format("{}: HTTP status {}", offer.url, package->status)));
    }
    std::array<unsigned char, kDigestBytes> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    if (hex(digest.data(), digest.size()) != offer.digest) {
        return std::unexpected(error(Kind::SignatureInvalid, "the package does not match its signed version record"));
    }
    return {};
}

std::expected<UpdateStatus, UpdateFailure> check_command(const UpdaterSettings& settings, std::stop_token stop) {
    // A build without an update address fails like the installation does.
    auto offer = check(settings, std::move(stop));
    // The outer test asks whether the check failed, the inner one on the next line whether it
    // found something newer.
    if (!offer) return std::unexpected(describe(offer.error()));
    if (!*offer) return UpdateStatus{UpdateStatus::State::UpToDate, settings.current_version, {}, {}};
    return UpdateStatus{UpdateStatus::State::Available, settings.current_version, (*offer)->version, (*offer)->notes};
}

// Returns a message on every path, even when all went well, because the package manager does the
// installing here. The check runs again instead of relying on an earlier result, so the manifest
// may by now name another version or none.
UpdateFailure install_command(const UpdaterSettings& settings, std::stop_token stop) {
    // The stop token is copied here because the download below needs it too.
    auto offer = check(settings, stop);
    if (!offer) return describe(offer.error());
    if (!*offer) {
        return {std::string(pick("Es gibt keine neuere Fassung mehr.", "There is no newer version any more.")), true};
    }
    if (auto loaded = download(settings, **offer, std::move(stop)); !loaded) return describe(loaded.error());
    kLog.info("Neue Fassung bereit, Installation über die Paketverwaltung", {{"version", (*offer)->version}});
    return {fmt::format(fmt::runtime(pick("Kalvera {} ist geprüft und bereit. Auf diesem System installiert die "
                                          "Paketverwaltung neue Fassungen — bitte aktualisieren Sie Kalvera dort.",
                                          "Kalvera {} has been verified and is ready. On this system new builds are "
                                          "installed by the package manager — please update Kalvera there.")),
                        (*offer)->version),
            false};
}

}  // namespace kalvera::update
