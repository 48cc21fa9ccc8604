// Signs update packages for the update check of Kalvera builds.
//
//   kalvera-update-sign keygen SECRET_KEY_FILE
//       makes a key pair, writes the secret key (base64, mode 0600, never
//       overwrites) and prints the public key for -DKALVERA_UPDATE_PUBKEY
//   kalvera-update-sign sign SECRET_KEY_FILE PACKAGE VERSION
//       prints the "signature" of the package for the manifest
//
// The signature is 64 bytes of Ed25519 signature followed by the signed
// version record it covers: "version:VERSION" and "blake2b:<hex>" (BLAKE2b-512
// of the package), one per line.

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "kalvera_platform/base64.hpp"

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
    return kalvera_platform::base64(std::span<const std::uint8_t>(data, size));
}

// The public key goes to stdout only after the secret key file is written and closed. O_EXCL makes
// open fail when the path exists, and the run then ends with 1 and prints no key.
int keygen(const char* path) {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    const std::string text = base64(sk.data(), sk.size()) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The wipe comes before the write result is looked at, so it runs on both outcomes. A plain
    // memset of an array that is not read again could be optimised away.
    sodium_memzero(sk.data(), sk.size());
    // close comes first in the condition so the descriptor is released even after a short write,
    // and because close itself can report a write error.
    if (::close(fd) != 0 || !written) {
        std::perror(path);
        return 1;
    }
    std::cout << base64(pk.data(), pk.size()) << "\n";
    return 0;
}

int sign(const char* key_path, const char* package_path, const std::string& version) {
    std::ifstream key_file(key_path);
    std::string key_text;
    std::getline(key_file, key_text);
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    std::size_t length = 0;
    // getline has already dropped the newline that keygen wrote. No characters are ignored, so a
    // stray space or carriage return fails the decoding. The length test catches valid base64 of a
    // shorter key, and also a missing or empty file, which decodes to 0 bytes.
    if (sodium_base642bin(sk.data(), sk.size(), key_text.data(), key_text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != sk.size()) {
        std::cerr << key_path << ": not a secret key of this tool\n";
        return 1;
    }
    std::ifstream package(package_path, std::ios::binary);
    if (!package) {
        std::perror(package_path);
        return 1;
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    // The last read usually falls short and sets the fail state, so gcount keeps the loop going
    // for that tail. A package of 100000 bytes is hashed as 65536 and then 34464; the next read
    // gives 0 and ends the loop.
    while (package.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || package.gcount() > 0) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(package.gcount()));
    }
    std::vector<unsigned char> digest(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, digest.data(), digest.size());
    // sodium_bin2hex also writes a terminating NUL, hence 64 * 2 + 1 = 129 characters. pop_back
    // removes the NUL, which would otherwise become part of the signed text.
    std::string digest_hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(digest_hex.data(), digest_hex.size(), digest.data(), digest.size());
    digest_hex.pop_back();
    const std::string text = "version:" + version + "\nblake2b:" + digest_hex;
    // The text follows the 64 signature bytes unchanged, because a verifier needs exactly the
    // signed bytes. For version 1.2.0 the text is 13 + 9 + 128 = 150 bytes and the blob 214.
    std::vector<unsigned char> blob(crypto_sign_BYTES);
    crypto_sign_detached(blob.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         sk.data());
    sodium_memzero(sk.data(), sk.size());
    blob.insert(blob.end(), text.begin(), text.end());
    std::cout << base64(blob.data(), blob.size()) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) return 1;
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "keygen" && argc == 3) return keygen(argv[2]);
    if (verb == "sign" && argc == 5) return sign(argv[2], argv[3], argv[4]);
    std::cerr << "usage: kalvera-update-sign keygen SECRET_KEY_FILE\n"
                 "       kalvera-update-sign sign SECRET_KEY_FILE PACKAGE VERSION\n";
    return 2;
}
