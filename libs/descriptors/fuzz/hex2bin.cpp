// Turns a seed written as hex text into the bytes the fuzzers read.
// Usage: kalvera_hex2bin <input.hex> <output>
// Text from '#' to the end of a line is a comment; bytes are pairs of hex
// digits separated by white space.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kalvera_hex2bin <input.hex> <output>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << argv[1] << ": cannot open\n";
        return 1;
    }
    std::vector<unsigned char> bytes;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        int high = -1;
        for (char c : line) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (high >= 0) {
                    std::cerr << argv[1] << ":" << number << ": odd number of hex digits\n";
                    return 1;
                }
                continue;
            }
            const int digit = hex_digit(c);
            if (digit < 0) {
                std::cerr << argv[1] << ":" << number << ": not a hex digit: " << c << "\n";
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
            std::cerr << argv[1] << ":" << number << ": odd number of hex digits\n";
            return 1;
        }
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
