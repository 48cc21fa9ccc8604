// The update check against a local HTTPS server on 127.0.0.1 with a
// certificate and a signing key pair made for the test: a valid signed
// package is offered, every bad manifest, address, certificate, package and
// signature is refused with its sentence, and installing never replaces
// anything.
#include "kalvera/update/update.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "declared_shapes.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/base64.hpp"
#include "test_support.hpp"

namespace {
namespace update_test_cases {

namespace fs = std::filesystem;
using kalvera::update::UpdaterSettings;
using kalvera::update::UpdateStatus;

// Makes a new random pair each time it is built, so KeyPair() in a test stands for a signer the
// settings do not know. libsodium must be initialized first, which SetUpTestSuite does before any
// fixture exists.
struct KeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    KeyPair() { crypto_sign_keypair(pk.data(), sk.data()); }
};

std::string base64(const unsigned char* data, std::size_t size) {
    return kalvera_platform::base64(std::span<const std::uint8_t>(data, size));
}

// "blake2b:<hex>" of a package, the line of a version record that names it.
std::string digest_line(const std::string& package) {
    // The longest BLAKE2b digest, 64 bytes, hashed without a key. The digest only names the
    // package; the signature over the record is what vouches for it.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(package.data()),
                       package.size(), nullptr, 0);
    // sodium_bin2hex also writes a closing zero byte, so 64 bytes need 129 characters; pop_back
    // then drops the zero and leaves 128 digits.
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return "blake2b:" + hex;
}

// Signature bytes followed by the signed version record: `text` and the
// package's digest line (none when `package` is empty).
std::vector<unsigned char> signature_blob(const std::string& package, const std::string& text, const KeyPair& key) {
    // For 1.1.0 the record reads "version:1.1.0", a line break and the digest line. Signing both
    // together ties the version to exactly one package.
    const std::string record = package.empty() ? text : text + "\n" + digest_line(package);
    // The signature has a fixed length of 64 bytes and stands first, so the record is whatever
    // follows it.
    std::vector<unsigned char> blob(crypto_sign_BYTES);
    crypto_sign_detached(blob.data(), nullptr, reinterpret_cast<const unsigned char*>(record.data()), record.size(),
                         key.sk.data());
    blob.insert(blob.end(), record.begin(), record.end());
    return blob;
}

// The base64 form of the blob, as it stands in the "signature" field of a manifest.
std::string sign(const std::string& package, const std::string& text, const KeyPair& key) {
    const auto blob = signature_blob(package, text, key);
    return base64(blob.data(), blob.size());
}

// Runs an HTTPS server on its own thread and points the updater's settings at it. A test fills the
// paths with serve(), changes a copy of the settings if it needs to, calls the updater and then
// looks at the answer and at the requests that arrived. Whatever the handlers share with the test
// body is guarded by mutex.
class UpdateServer : public ::testing::Test {
protected:
    // sodium_init answers 0 the first time and 1 when it has already run; only a negative value is
    // a failure.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

    void SetUp() override {
        // The expected sentences are compared word for word, so the language is fixed for each
        // test.
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
        cert = dir.path() / "cert.pem";
        key = dir.path() / "key.pem";
        // Self-signed, so the certificate can serve as its own CA file below. The address stands
        // in subjectAltName because clients check an IP address there; the name localhost is not
        // covered.
        const std::string command = fmt::format(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '{}' -out '{}' >/dev/null 2>&1",
            key.string(), cert.string());
        ASSERT_EQ(std::system(command.c_str()), 0) << "the openssl command makes the test certificate";
        server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        ASSERT_TRUE(server->is_valid());
        // One handler answers every path: it notes the request, then tries the redirects, the slow
        // package and the documents, and ends in 404. Noting comes first, so redirected and
        // missing paths are recorded too.
        server->Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            // Handlers run on the server's threads while the test body changes the same maps.
            std::lock_guard lock(mutex);
            requests.push_back(request.path);
            const auto redirect = redirects.find(request.path);
            if (redirect != redirects.end()) {
                response.set_redirect(redirect->second);
                return;
            }
            if (request.path == "/pkg" && slow_package) {
                slow_started = true;
                // 1 KiB every 50 ms, until the client goes away.
                response.set_content_provider(package.size(), "application/octet-stream",
                                              [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                  // Called after the handler has returned and so
                                                  // without the lock; it reads only package, which is
                                                  // const.
                                                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                                  // 300,013 bytes in pieces of 1024 make 293 pieces,
                                                  // about 15 seconds in all, which is longer than the
                                                  // 10 seconds of package_timeout_s.
                                                  const std::size_t n =
                                                      std::min<std::size_t>(1024, package.size() - offset);
                                                  // A false answer ends the transfer, so the server
                                                  // does not go on sending once the client has left.
                                                  return sink.is_writable() && sink.write(package.data() + offset, n);
                                              });
                return;
            }
            const auto found = documents.find(request.path);
            if (found == documents.end()) {
                response.status = 404;
                return;
            }
            response.set_content(found->second, "application/octet-stream");
        });
        // Any free port will do, so test programs can run side by side. The port is bound before
        // the thread starts, because the addresses below need it.
        port = server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        // listen_after_bind returns only when the server is stopped, hence the thread.
        thread = std::thread([this] { server->listen_after_bind(); });
        ASSERT_TRUE(kalvera::testing::wait_until([this] { return server->is_running(); }));

        // Every setting starts out right, so a test has to change only the one it is about.
        settings.endpoint = url("/manifest.json");
        settings.public_key = base64(signer.pk.data(), signer.pk.size());
        settings.current_version = "1.0.0";
        settings.target = "linux-x86_64";
        settings.ca_file = cert.string();
        settings.connect_timeout_s = 5;
        settings.manifest_timeout_s = 10;
        settings.package_timeout_s = 10;
    }

    // Runs even when SetUp stopped half-way, so the server and the thread may not exist. The stop
    // comes before the join, because it is what lets the thread end.
    void TearDown() override {
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }

    // The host can be changed to reach the same server under a name its certificate does not
    // cover.
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
        return fmt::format("https://{}:{}{}", host, port, path);
    }

    // Replaces what the path held before, so a test can swap a manifest or a package between two
    // calls.
    void serve(const std::string& path, std::string body) {
        std::lock_guard lock(mutex);
        documents[path] = std::move(body);
    }

    // A manifest offering `version` with the package at /pkg and `signature`.
    std::string manifest(const std::string& version, const std::string& signature,
                         const std::string& package_url = {}) {
        // The second platform carries a signature that cannot hold; an updater that took the wrong
        // entry would fail at once.
        nlohmann::json doc = {
            {"version", version},
            {"notes", "Faster scans."},
            {"platforms",
             {{"linux-x86_64", {{"url", package_url.empty() ? url("/pkg") : package_url}, {"signature", signature}}},
              {"darwin-x86_64", {{"url", url("/other")}, {"signature", "AAAA"}}}}}};
        return doc.dump();
    }

    // Serves a package and a manifest for it; answers what update_check answers.
    std::string check_with(const std::string& manifest_text, const std::string& package_bytes) {
        serve("/manifest.json", manifest_text);
        serve("/pkg", package_bytes);
        return answer(kalvera::update::check_command(settings));
    }

    // Folds both outcomes into one text, the sentence after "refused: " or the status as compact
    // JSON, so a single comparison covers them.
    static std::string answer(const std::expected<UpdateStatus, kalvera::update::UpdateFailure>& result) {
        if (!result) return "refused: " + result.error().message;
        return kalvera_platform::json::to_compact(*result);
    }

    kalvera::testing::TempDir dir;
    fs::path cert;
    fs::path key;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    // Guards documents, redirects, requests and the two slow_ flags.
    std::mutex mutex;
    std::map<std::string, std::string> documents;
    std::map<std::string, std::string> redirects;
    std::vector<std::string> requests;
    bool slow_package = false;
    bool slow_started = false;
    KeyPair signer;
    UpdaterSettings settings;
    // 300,013 bytes: enough to trickle for seconds and to exceed a small size limit.
    const std::string package = std::string(300'000, 'k') + "kalvera 1.1.0";
};

// Includes the prefix that answer() adds, so tests of install_command put the same prefix before
// the message.
constexpr std::string_view kSignatureSentence =
    "refused: The signature of the offered build could not be verified. Nothing was installed.";

// The record holds a "file:" line besides version and digest, and the check accepts it.
TEST_F(UpdateServer, AValidSignedNewerBuildIsOffered) {
    const auto got = check_with(manifest("1.1.0", sign(package, "version:1.1.0\nfile:kalvera-1.1.0", signer)), package);
    EXPECT_EQ(got, R"({"state":"available","current":"1.0.0","version":"1.1.0","notes":"Faster scans."})");
    // The check reads the signed record in the manifest; the package waits for an installation.
    std::lock_guard lock(mutex);
    // The lists must be equal, so a single further request, above all one for /pkg, fails the
    // test.
    EXPECT_EQ(requests, (std::vector<std::string>{"/manifest.json"}));
}

TEST_F(UpdateServer, TheRunningOrAnOlderVersionIsNotOffered) {
    EXPECT_EQ(check_with(manifest("1.0.0", sign(package, "version:1.0.0", signer)), package),
              R"({"state":"upToDate","current":"1.0.0"})");
    // A downgrade is never offered, however well it is signed.
    EXPECT_EQ(check_with(manifest("0.9.9", sign(package, "version:0.9.9", signer)), package),
              R"({"state":"upToDate","current":"1.0.0"})");
    // A pre-release comes before its release, so 1.0.0-rc.1 is older than the running 1.0.0.
    EXPECT_EQ(check_with(manifest("1.0.0-rc.1", sign(package, "version:1.0.0-rc.1", signer)), package),
              R"({"state":"upToDate","current":"1.0.0"})");
    std::lock_guard lock(mutex);
    for (const auto& path : requests) EXPECT_EQ(path, "/manifest.json") << "nothing older is downloaded";
}

// update_check answers what check_command answers (its build has an update
// address; a test build has none): each status it answers holds the declared
// answer, and a failure the declared error form, one sentence. The
// installation's failure record holds the type update_install rejects with.
TEST_F(UpdateServer, TheStatusesOfTheCheckHoldTheirDeclaredType) {
    auto without_notes = nlohmann::json::parse(manifest("1.1.0", sign(package, "version:1.1.0", signer)));
    // The notes are optional, and an answer without them must still fit the declared type.
    without_notes.erase("notes");
    struct Case {
        const char* what;
        std::string manifest;
        const char* state;
    };
    const std::vector<Case> cases{
        {"offered", manifest("1.1.0", sign(package, "version:1.1.0", signer)), "available"},
        {"offered without notes", without_notes.dump(), "available"},
        {"current", manifest("1.0.0", sign(package, "version:1.0.0", signer)), "upToDate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answered = check_with(c.manifest, package);
        // Leaves the test here, since a refusal is a plain sentence and the JSON parser below
        // would throw on it.
        ASSERT_FALSE(answered.starts_with("refused")) << answered;
        EXPECT_EQ(nlohmann::json::parse(answered)["state"], c.state);
        kalvera::testing::wire::expect_declared_answer("update_check", answered);
    }
    // Signed with a pair made on the spot, which the public key in the settings does not match.
    serve("/manifest.json", manifest("1.1.0", sign(package, "version:1.1.0", KeyPair())));
    const auto failed = kalvera::update::check_command(settings);
    ASSERT_FALSE(failed);
    // The check rejects with a bare sentence, so it is turned into a JSON string first; the
    // installation rejects with an object that is already JSON.
    kalvera::testing::wire::expect_declared_rejection("update_check", nlohmann::json(failed.error().message).dump());
    kalvera::testing::wire::expect_declared_rejection(
        "update_install", kalvera_platform::json::to_compact(kalvera::update::install_command(settings)));
}

TEST_F(UpdateServer, EveryBadSignatureIsRefusedWithItsSentence) {
    const KeyPair stranger;
    const auto good = signature_blob(package, "version:1.1.0", signer);
    // The record of "version:1.0.9" passed off as one of "version:1.1.0".
    auto changed = signature_blob(package, "version:1.0.9", signer);
    // Keeps the 64 genuine signature bytes, drops the record they were made for and appends
    // another. The forged record is well formed, so only the signature itself can give it away.
    changed.resize(crypto_sign_BYTES);
    const std::string forged = "version:1.1.0\n" + digest_line(package);
    for (const char c : forged) changed.push_back(static_cast<unsigned char>(c));
    const std::string changed_text = base64(changed.data(), changed.size());
    struct Case {
        const char* what;
        std::string signature;
        std::string expected;
    };
    // 40 bytes are fewer than the signature alone needs. A record without the digest is refused
    // although its signature is valid, as it would fit any package. The build signed for 1.0.5 is
    // genuine as well, but its version must equal the offered 1.1.0, or an old build could be
    // passed off as a new one.
    const std::vector<Case> cases{
        {"signed with another key", sign(package, "version:1.1.0", stranger), std::string(kSignatureSentence)},
        {"signature cut short", base64(good.data(), 40), std::string(kSignatureSentence)},
        {"signed text changed", changed_text, std::string(kSignatureSentence)},
        {"signature not base64", "not base64 at all!", std::string(kSignatureSentence)},
        {"a record without the package's digest", sign({}, "version:1.1.0", signer), std::string(kSignatureSentence)},
        {"an old build signed for its own version", sign(package, "version:1.0.5", signer),
         "refused: The signature is for version 1.0.5, but 1.1.0 was offered. This may be a server error or an "
         "attempt to substitute a different build. Nothing was installed."},
        {"a signed text without version", sign(package, "file:kalvera.tar", signer),
         "refused: The signature does not state which version it applies to. Nothing was installed."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_with(manifest("1.1.0", c.signature), package), c.expected) << c.what;
    }
    std::lock_guard lock(mutex);
    for (const auto& path : requests) EXPECT_EQ(path, "/manifest.json") << "no package is downloaded to check";
}

// The check does not fetch the package, so a wrong one shows only on installation, when its digest
// is compared with the signed record.
TEST_F(UpdateServer, APackageThatIsNotTheSignedOneIsNeverOffered) {
    struct Case {
        const char* what;
        std::string package_bytes;
    };
    // The first is cut to 150,006 bytes, the second is one byte longer; manifest and signature
    // stay valid in both.
    const std::vector<Case> cases{
        {"cut short in transit", package.substr(0, package.size() / 2)},
        {"changed in transit", package + "!"},
    };
    serve("/manifest.json", manifest("1.1.0", sign(package, "version:1.1.0", signer)));
    for (const auto& c : cases) {
        serve("/pkg", c.package_bytes);
        const auto failure = kalvera::update::install_command(settings);
        EXPECT_EQ("refused: " + failure.message, kSignatureSentence) << c.what;
        // An offer whose package does not fit is void, so the failure asks for it to be taken
        // back.
        EXPECT_TRUE(failure.withdraws_offer) << c.what;
    }
    // The package is the right one this time. Only the limit of 1000 bytes stands in the way, and
    // it gives a different sentence from a bad signature.
    auto small = settings;
    small.max_package_bytes = 1000;
    serve("/pkg", package);
    EXPECT_TRUE(kalvera::update::install_command(small).message.starts_with("The update failed: "));
}

TEST_F(UpdateServer, AQuitEndsARunningDownload) {
    // A package that trickles in; a stop ends the transfer long before its time-out.
    {
        std::lock_guard lock(mutex);
        slow_package = true;
    }
    serve("/manifest.json", manifest("1.1.0", sign(package, "version:1.1.0", signer)));
    std::stop_source quit;
    std::optional<kalvera::update::UpdateFailure> failure;
    // install_command blocks until it is done, so it gets a thread. The result is read only after
    // the join and needs no lock.
    std::thread install([&] { failure = kalvera::update::install_command(settings, quit.get_token()); });
    // Waits until the server has begun to send, so that the stop meets a running transfer and not
    // one still to start.
    ASSERT_TRUE(kalvera::testing::wait_until([&] {
        std::lock_guard lock(mutex);
        return slow_started;
    }));
    quit.request_stop();
    install.join();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->message.starts_with("The update failed: ")) << failure->message;
    // The word tells the stop from a time-out, which would also end the transfer.
    EXPECT_NE(failure->message.find("cancelled"), std::string::npos) << failure->message;
}

// Goes from the manifest's content over the addresses to the certificates. Each step has a single
// cause, and the sentence shows at which stage the updater gave up.
TEST_F(UpdateServer, BadManifestsAddressesAndCertificatesAreRefused) {
    const std::string signature = sign(package, "version:1.1.0", signer);
    const std::string unreachable = "refused: The update server could not be reached.";
    const std::string unusable = "refused: The update server did not send a usable response.";
    const std::string insecure =
        "refused: The configured update address is not reachable over HTTPS; nothing is downloaded this way.";

    EXPECT_EQ(check_with("<html>", package), unusable);
    EXPECT_EQ(
        check_with(R"({"version":"one","platforms":{"linux-x86_64":{"url":"https://x/","signature":""}}})", package),
        unusable);
    // Leading blanks are valid JSON and the manifest after them is good, so only the size of more
    // than 70 KiB is left as a reason.
    EXPECT_EQ(check_with(std::string(70 * 1024, ' ') + manifest("1.1.0", signature), package), unusable);
    EXPECT_EQ(
        check_with(R"({"version":"1.1.0","platforms":{"darwin-x86_64":{"url":"https://x/","signature":""}}})", package),
        "refused: The offered build has no suitable package for this computer.");
    // The manifest itself came over HTTPS; the package address inside it is checked as well.
    EXPECT_EQ(check_with(manifest("1.1.0", signature, fmt::format("http://127.0.0.1:{}/pkg", port)), package),
              insecure);

    // From here on the manifest is good, so a refusal comes from the address, the certificate or
    // the key.
    serve("/manifest.json", manifest("1.1.0", signature));
    {
        std::lock_guard lock(mutex);
        redirects["/moved.json"] = fmt::format("http://127.0.0.1:{}/manifest.json", port);
        redirects["/moved-safely.json"] = url("/manifest.json");
    }
    auto moved = settings;
    moved.endpoint = url("/moved.json");
    EXPECT_EQ(answer(kalvera::update::check_command(moved)), insecure) << "a redirect to http is not followed";
    // Redirects as such are followed, as long as they stay on HTTPS.
    moved.endpoint = url("/moved-safely.json");
    // The first 21 characters reach up to the comma after "available".
    EXPECT_EQ(answer(kalvera::update::check_command(moved)).substr(0, 21), R"({"state":"available",)");

    // Reset from the settings before each change, so that no two changes add up.
    auto other = settings;
    // The server answers 404 here, which the user is told in the same words as a failed
    // connection.
    other.endpoint = url("/missing.json");
    EXPECT_EQ(answer(kalvera::update::check_command(other)), unreachable);
    other = settings;
    other.endpoint = fmt::format("http://127.0.0.1:{}/manifest.json", port);
    EXPECT_EQ(answer(kalvera::update::check_command(other)), insecure);
    other = settings;
    other.ca_file = fs::path(KALVERA_TEST_DATA_DIR) / "missing-ca.pem";
    EXPECT_EQ(answer(kalvera::update::check_command(other)), unreachable) << "the test certificate is not trusted";
    other = settings;
    other.ca_file.clear();
    EXPECT_EQ(answer(kalvera::update::check_command(other)), unreachable) << "nor by the system";
    other = settings;
    // Same server and same CA file; the certificate names only 127.0.0.1.
    other.endpoint = url("/manifest.json", "localhost");
    EXPECT_EQ(answer(kalvera::update::check_command(other)), unreachable) << "the host name must match";
    other = settings;
    // A key that is not 32 bytes in base64 is a fault of the configuration and gets another
    // sentence than a signature that does not fit.
    other.public_key = "short";
    EXPECT_TRUE(answer(kalvera::update::check_command(other)).starts_with("refused: The update failed: "));
}

// install_command answers with an UpdateFailure even when all went well, since the package manager
// does the installing. What counts is withdraws_offer: it stays false as long as the build is good
// and newer.
TEST_F(UpdateServer, InstallingLeavesItToThePackageManager) {
    serve("/pkg", package);
    serve("/manifest.json", manifest("1.1.0", sign(package, "version:1.1.0", signer)));
    auto failure = kalvera::update::install_command(settings);
    EXPECT_EQ(failure.message,
              "Kalvera 1.1.0 has been verified and is ready. On this system new builds are installed by the package "
              "manager — please update Kalvera there.");
    EXPECT_FALSE(failure.withdraws_offer);

    // The manifest has changed since the offer and names the running version, so the offer must
    // go.
    serve("/manifest.json", manifest("1.0.0", sign(package, "version:1.0.0", signer)));
    failure = kalvera::update::install_command(settings);
    EXPECT_EQ(failure.message, "There is no newer version any more.");
    EXPECT_TRUE(failure.withdraws_offer);

    serve("/manifest.json", manifest("1.1.0", sign(package, "version:1.1.0", KeyPair())));
    failure = kalvera::update::install_command(settings);
    EXPECT_EQ("refused: " + failure.message, kSignatureSentence);
    EXPECT_TRUE(failure.withdraws_offer);
    EXPECT_EQ(
        kalvera_platform::json::to_compact(failure),
        R"({"message":"The signature of the offered build could not be verified. Nothing was installed.","withdrawsOffer":true})");

    // The manifest still has the foreign signature, so this is the same refusal, worded in the
    // language set at the time of the call.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    failure = kalvera::update::install_command(settings);
    EXPECT_EQ(failure.message,
              "Die Signatur der angebotenen Fassung ließ sich nicht prüfen. Installiert wurde nichts.");
}

// The first line a command prints; its exit status in `status`.
std::string first_line_of(const std::string& command, int& status) {
    // popen runs the command through a shell, which is why callers put paths in quotes and may
    // redirect stderr. If it fails, status keeps the caller's value.
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return {};
    char line[1024] = {};
    std::string text = std::fgets(line, sizeof line, out) != nullptr ? line : "";
    // The result of pclose is 0 only when the command ended normally with exit code 0.
    status = ::pclose(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Uses the real tool for both halves, the key pair and the signature, instead of the helpers
// above, so that the two sides are known to agree on the format.
TEST_F(UpdateServer, TheReleaseToolSignsWhatTheCheckAccepts) {
    const fs::path secret = dir.path() / "release.key";
    const fs::path file = dir.path() / "kalvera-1.1.0.tar";
    kalvera::testing::write_file(file, package);
    int status = -1;
    // keygen writes the secret key to the file and prints the public one, which takes the place of
    // the fixture's own key.
    settings.public_key = first_line_of(fmt::format("'{}' keygen '{}'", KALVERA_UPDATE_SIGN, secret.string()), status);
    ASSERT_EQ(status, 0);
    // The secret key is for its owner alone: read and write, nothing for group or others.
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string signature = first_line_of(
        fmt::format("'{}' sign '{}' '{}' 1.1.0", KALVERA_UPDATE_SIGN, secret.string(), file.string()), status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(check_with(manifest("1.1.0", signature), package),
              R"({"state":"available","current":"1.0.0","version":"1.1.0","notes":"Faster scans."})");
    // The check does not download the package, so only this step shows that the tool's digest fits
    // the file.
    EXPECT_EQ(kalvera::update::install_command(settings).message,
              "Kalvera 1.1.0 has been verified and is ready. On this system new builds are installed by the package "
              "manager — please update Kalvera there.");

    // Same path as before. The tool must fail, and its message is expected, so stderr is dropped.
    first_line_of(fmt::format("'{}' keygen '{}' 2>/dev/null", KALVERA_UPDATE_SIGN, secret.string()), status);
    EXPECT_NE(status, 0) << "an existing key is never overwritten";
}

TEST(UpdateVersions, CompareByNumbersAndPreRelease) {
    using kalvera::update::compare_versions;
    // order is -1, 0 or 1 for a before, equal to or after b, and empty when a text is no valid
    // version.
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    // Parts compare as numbers, so 1.0.10 is above 1.0.9 and 2.0.0 below 10.0.0, unlike in a text
    // comparison. Build data after "+" does not count. Exactly three numbers without leading zeros
    // are required, and a dash must be followed by something.
    const Case cases[] = {
        {"1.0.0", "1.0.0", 0},
        {"1.0.10", "1.0.9", 1},
        {"0.9.9", "1.0.0", -1},
        {"2.0.0", "10.0.0", -1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0", "1.0.0-rc.1", 1},
        {"1.0.0-a", "1.0.0-b", -1},
        {"1.0.0+build7", "1.0.0", 0},
        {"1.0", "1.0.0", std::nullopt},
        {"1.0.0.0", "1.0.0", std::nullopt},
        {"01.0.0", "1.0.0", std::nullopt},
        {"1.x.0", "1.0.0", std::nullopt},
        {"1.0.0-", "1.0.0", std::nullopt},
        {"", "1.0.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

}  // namespace update_test_cases
}  // namespace
