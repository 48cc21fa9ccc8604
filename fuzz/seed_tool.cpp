// Turns a seed kept in readable form into the bytes a fuzz target reads.
// Usage: kalvera_fuzz_seed hex|nul|cbor <input> <output>
//   hex:  text from '#' to the end of a line is a comment; bytes are pairs of
//         hex digits separated by white space.
//   nul:  every line becomes its text ended by a NUL byte (messages made of
//         NUL-ended parts); lines starting with '#' are comments.
//   cbor: a JSON document, written out as CBOR (for targets that read a value
//         tree rather than text).

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int hex_to_bytes(const char* name, std::istream& in, std::vector<unsigned char>& bytes) {
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        int high = -1;
        for (char c : line) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (high >= 0) {
                    std::cerr << name << ":" << number << ": odd number of hex digits\n";
                    return 1;
                }
                continue;
            }
            const int digit = hex_digit(c);
            if (digit < 0) {
                std::cerr << name << ":" << number << ": not a hex digit: " << c << "\n";
                return 1;
            }
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<unsigned char>(high * 16 + digit));
                high = -1;
            }
        }
        if (high >= 0) {
            std::cerr << name << ":" << number << ": odd number of hex digits\n";
            return 1;
        }
    }
    return 0;
}

int lines_to_nul_parts(std::istream& in, std::vector<unsigned char>& bytes) {
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with('#')) continue;
        bytes.insert(bytes.end(), line.begin(), line.end());
        bytes.push_back(0);
    }
    return 0;
}

int json_to_cbor(const char* name, std::istream& in, std::vector<unsigned char>& bytes) {
    const auto value = nlohmann::json::parse(in, nullptr, false);
    if (value.is_discarded()) {
        std::cerr << name << ": not a JSON document\n";
        return 1;
    }
    bytes = nlohmann::json::to_cbor(value);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode != "hex" && mode != "nul" && mode != "cbor") {
        std::cerr << "usage: kalvera_fuzz_seed hex|nul|cbor <input> <output>\n";
        return 2;
    }
    std::ifstream in(argv[2]);
    if (!in) {
        std::cerr << argv[2] << ": cannot open\n";
        return 1;
    }
    std::vector<unsigned char> bytes;
    const int status = mode == "hex"   ? hex_to_bytes(argv[2], in, bytes)
                       : mode == "nul" ? lines_to_nul_parts(in, bytes)
                                       : json_to_cbor(argv[2], in, bytes);
    if (status != 0) return status;
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
