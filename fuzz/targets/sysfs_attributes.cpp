// Fuzz target: the readers of the kernel's attribute files in the live
// registry: numbers in text (decimal, hexadecimal with or without "0x",
// signed) and the "descriptors" copy split into the device descriptor and the
// configuration blocks. The input is taken as both an attribute's text and a
// "descriptors" file.

#include <cctype>
#include <string>

#include <fmt/format.h>

#include "fuzz_check.hpp"
#include "registry/sysfs_files.hpp"

namespace {

namespace sysfs = kalvera_macos::registry::sysfs;

std::string_view trimmed(std::string_view text) {
    // ASCII white space: space, tab, line feed, vertical tab, form feed, carriage return.
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool all_of(std::string_view text, int (*is)(int)) {
    for (const char c : text)
        if (!is(static_cast<unsigned char>(c))) return false;
    return true;
}

void check_numbers(std::string_view text) {
    const std::string_view core = trimmed(text);

    // An accepted number is digits only, around it nothing but blanks, and
    // written again it reads back as itself (with blanks and a line break too).
    if (const auto decimal = sysfs::parse_number(text, 10)) {
        FUZZ_REQUIRE(!core.empty() && all_of(core, isdigit));
        FUZZ_REQUIRE(sysfs::parse_number(fmt::format(" {}\n", *decimal), 10) == decimal);
        // The same digits in base 16 are at least as large.
        if (const auto hex = sysfs::parse_number(text, 16)) FUZZ_REQUIRE(*hex >= *decimal);
    }
    if (const auto hex = sysfs::parse_number(text, 16)) {
        std::string_view digits = core;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
        FUZZ_REQUIRE(!digits.empty() && all_of(digits, isxdigit));
        FUZZ_REQUIRE(sysfs::parse_number(fmt::format("{:x}", *hex), 16) == hex);
        FUZZ_REQUIRE(sysfs::parse_number(fmt::format("0x{:X}\n", *hex), 16) == hex);
    }
    if (const auto value = sysfs::parse_signed(text)) {
        const std::string_view digits = core.starts_with('-') ? core.substr(1) : core;
        FUZZ_REQUIRE(!digits.empty() && all_of(digits, isdigit));
        FUZZ_REQUIRE(sysfs::parse_signed(fmt::format("{}\n", *value)) == value);
        if (!core.starts_with('-')) FUZZ_REQUIRE(sysfs::parse_number(text, 10) == static_cast<std::uint64_t>(*value));
    }
}

void check_descriptor_copy(std::span<const std::uint8_t> bytes) {
    const auto copy = sysfs::split_descriptors(bytes);
    // The device descriptor: the first 18 bytes, or all there are.
    FUZZ_REQUIRE(copy.device.data() == bytes.data());
    FUZZ_REQUIRE(copy.device.size() == std::min<std::size_t>(bytes.size(), 18));
    if (bytes.size() < 18) FUZZ_REQUIRE(copy.configurations.empty());

    // The blocks follow each other without a gap up to the end of the copy,
    // each starting with a configuration descriptor.
    const std::uint8_t* end = bytes.data() + bytes.size();
    const std::uint8_t* previous_end = nullptr;
    for (const auto& block : copy.configurations) {
        FUZZ_REQUIRE(block.size() >= 2);
        FUZZ_REQUIRE(block.data() >= bytes.data() + 18 && block.data() + block.size() <= end);
        FUZZ_REQUIRE(block[0] >= 2 && block[1] == 2);
        if (previous_end) FUZZ_REQUIRE(block.data() == previous_end);
        previous_end = block.data() + block.size();
    }
    if (previous_end) FUZZ_REQUIRE(previous_end == end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_numbers(fuzz::as_text(data, size));
    check_descriptor_copy(std::span<const std::uint8_t>(data, size));
    return 0;
}
