#pragma once

// The streams of the audio devices and cameras that sit on USB, with their
// active formats and nominal rates, rebuilt at every call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_macos/media/media_model.hpp"
#include "kalvera_macos/media/media_system.hpp"
#include "kalvera_macos/registry/registry.hpp"

namespace kalvera_macos::media {

// Audio streams first (per device its input, then its output streams), then
// the camera streams. Never fails: whatever cannot be read is left out.
[[nodiscard]] std::vector<media_model::MediaStream> usb_media_streams(registry::Registry& registry,
                                                                      const media_system::MediaBackend& backend);

// The object ids of a list property; empty when the size is below 4 or a read fails.
[[nodiscard]] std::vector<media_system::ObjectId> read_ids(const media_system::MediaObjects& framework,
                                                           media_system::ObjectId object,
                                                           const media_system::PropertyAddress& address);

// A string-reference property; none when the read fails or the reference is null.
[[nodiscard]] std::optional<std::string> read_string(const media_system::MediaObjects& framework,
                                                     media_system::ObjectId object,
                                                     const media_system::PropertyAddress& address);

}  // namespace kalvera_macos::media
