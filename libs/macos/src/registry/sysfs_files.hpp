#pragma once

// Small readers for the kernel's attribute files: whole files, one-line texts
// and numbers, symbolic links resolved by their text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalvera_macos::registry::sysfs {

// Opens and folder listings that failed on this thread for want of a file
// descriptor (EMFILE, ENFILE) since the count was last taken: a tree read
// meanwhile is missing what could not be opened.
void note_open_failure(int error) noexcept;
[[nodiscard]] std::uint64_t take_descriptor_shortages() noexcept;

// The bytes of a file, at most `limit`; none when it cannot be read.
[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t limit = 65536);

// A folder whose files are read by name: its path is looked up once, not once
// for every file (a device's folder lies ten levels deep and holds dozens of
// attributes). Without the folder every read finds nothing.
class Folder {
public:
    explicit Folder(const std::filesystem::path& dir);
    // `dir` looked up from `base` when it lies below it, so that only the rest
    // of its path is walked; otherwise as above.
    Folder(const Folder& base, const std::filesystem::path& dir);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::optional<std::string> read_file(std::string_view name, std::size_t limit = 65536) const;
    // A file of the folder opened for reading; -1 when it cannot be. `name`
    // may lead into a subfolder ("1-2:1.0/bInterfaceClass").
    [[nodiscard]] int open_file(std::string_view name) const;

    // The path of `dir`/`name` relative to this folder ("1-2:1.0/driver") when
    // `dir` is the folder or lies below it; none otherwise.
    [[nodiscard]] std::optional<std::string> name_below(const std::filesystem::path& dir, std::string_view name) const;

    // The symbolic link `name` (see link_target and link_name below); none
    // when it is not a link.
    [[nodiscard]] std::optional<std::filesystem::path> link_target(std::string_view name) const;
    [[nodiscard]] std::optional<std::string> link_name(std::string_view name) const;
    [[nodiscard]] bool is_link(std::string_view name) const;

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// An attribute's text without the line break the kernel ends it with.
[[nodiscard]] std::optional<std::string> attribute(const std::filesystem::path& dir, std::string_view name);

// A number in text, white space around it ignored; hexadecimal texts may start with "0x".
[[nodiscard]] std::optional<std::uint64_t> parse_number(std::string_view text, int base);
[[nodiscard]] std::optional<std::int64_t> parse_signed(std::string_view text);

[[nodiscard]] std::optional<std::uint64_t> hex_attribute(const std::filesystem::path& dir, std::string_view name);
[[nodiscard]] std::optional<std::uint64_t> dec_attribute(const std::filesystem::path& dir, std::string_view name);

// The same for the attributes of an open folder.
[[nodiscard]] std::optional<std::string> attribute(const Folder& dir, std::string_view name);
[[nodiscard]] std::optional<std::uint64_t> hex_attribute(const Folder& dir, std::string_view name);
[[nodiscard]] std::optional<std::uint64_t> dec_attribute(const Folder& dir, std::string_view name);

// Where a symbolic link points, made absolute against the link's folder; none
// when `link` is not a link.
[[nodiscard]] std::optional<std::filesystem::path> link_target(const std::filesystem::path& link);

// The last part of a link's target ("xhci_hcd" of a "driver" link); none without the link.
[[nodiscard]] std::optional<std::string> link_name(const std::filesystem::path& link);

// The device descriptor and the configuration blocks in the kernel's
// "descriptors" copy: 18 bytes, then each configuration as a run of
// descriptors that starts with a configuration descriptor.
struct DescriptorCopy {
    std::span<const std::uint8_t> device;
    std::vector<std::span<const std::uint8_t>> configurations;
};
[[nodiscard]] DescriptorCopy split_descriptors(std::span<const std::uint8_t> bytes);

}  // namespace kalvera_macos::registry::sysfs
