# The files of the program's libraries that the fuzz targets link. The fuzz
# build compiles only these (kalvera_library leaves the others out), about 65 of
# the libraries' 160 files; compiling them all with clang, the sanitizers and
# the coverage hooks cost more than the rest of the fuzz step. A target that
# comes to need another file fails to link, naming the missing symbol: add the
# file that defines it here. The build's own tools are counted in (the USB ID
# table's generator reads UTF-8 with the i18n library).
set(KALVERA_FUZZ_SOURCES
  libs/benchmark/src/benchmark_io.cpp
  libs/benchmark/src/io.cpp
  libs/benchmark/src/safety.cpp
  libs/core/src/categorize/categorize.cpp
  libs/core/src/config/document.cpp
  libs/core/src/config/format_error.cpp
  libs/core/src/config/json_form.cpp
  libs/core/src/config/model.cpp
  libs/core/src/config/validate.cpp
  libs/core/src/identity/identity.cpp
  libs/core/src/naming/sanitize.cpp
  libs/core/src/naming/usb_ids.cpp
  libs/core/src/notify/rules.cpp
  libs/descriptors/src/bos.cpp
  libs/descriptors/src/config.cpp
  libs/descriptors/src/device.cpp
  libs/descriptors/src/error.cpp
  libs/descriptors/src/hid.cpp
  libs/descriptors/src/raw.cpp
  libs/descriptors/src/strings.cpp
  libs/export/src/request.cpp
  libs/i18n/src/language.cpp
  libs/i18n/src/text/unicode.cpp
  libs/i18n/src/text/upper_case_table.cpp
  libs/macos/src/detail/log.cpp
  libs/macos/src/enumerator/capture.cpp
  libs/macos/src/enumerator/mac_device_enumerator.cpp
  libs/macos/src/error.cpp
  libs/macos/src/iokit.cpp
  libs/macos/src/live/live_backend.cpp
  libs/macos/src/live/volumes.cpp
  libs/macos/src/model/core_services.cpp
  libs/macos/src/model/devices.cpp
  libs/macos/src/model/hubs.cpp
  libs/macos/src/model/instance_id.cpp
  libs/macos/src/registry/conformance.cpp
  libs/macos/src/registry/notification_type.cpp
  libs/macos/src/registry/sysfs_files.cpp
  libs/macos/src/registry/sysfs_registry.cpp
  libs/macos/src/registry/sysfs_tree.cpp
  libs/macos/src/registry/uevent.cpp
  libs/macos/src/system_power/system_power.cpp
  libs/macos/src/traffic/link_counters.cpp
  libs/macos/src/traffic/sysfs_link_counters.cpp
  libs/macos/src/usb_access/usbfs_device_access.cpp
  libs/macos/src/usb_device.cpp
  libs/macos_fixtures/src/registry/fixture_entry.cpp
  libs/macos_fixtures/src/registry/fixture_loader.cpp
  libs/macos_fixtures/src/registry/fixture_registry.cpp
  libs/macos_fixtures/src/registry/sysfs_recording.cpp
  libs/platform/src/clock.cpp
  libs/platform/src/error.cpp
  libs/platform/src/json/read.cpp
  libs/platform/src/json/text_sink.cpp
  libs/platform/src/json/tree_sink.cpp
  libs/platform/src/logging/daily_log.cpp
  libs/platform/src/logging/log.cpp
  libs/platform/src/logging/setup.cpp
  libs/platform/src/logging/span.cpp
  libs/platform/src/os.cpp
  libs/platform/src/types/bos.cpp
  libs/platform/src/types/descriptor.cpp
  libs/platform/src/types/device.cpp
  libs/platform/src/types/identity.cpp
  libs/platform/src/types/management.cpp
  libs/platform/src/types/power.cpp
  libs/platform/src/types/topology.cpp
)
