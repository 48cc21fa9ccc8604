/*
 * Builds the full detail record of a device from its snapshot entry, its port and the raw
 * descriptor bytes. enrich_device_details drives the helpers: it parses the device, configuration
 * and BOS descriptors, then derives HID views, strings with roles and USB-C facts from the
 * results. Raw bytes are kept beside the parsed form, and a failed parse leaves an error message
 * instead of stopping the rest. Where a descriptor is missing, several values fall back to the
 * device record.
 */
#include "kalvera_core/enrich.hpp"

#include <algorithm>
#include <cstddef>

#include "kalvera_core/naming.hpp"
#include "kalvera_descriptors/strings.hpp"

namespace kalvera_core::enrich {

namespace {

namespace config = kalvera_descriptors::config;
namespace hid = kalvera_descriptors::hid;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;

// Offsets of the string indexes in the device descriptor.
constexpr std::size_t kManufacturerOffset = 14;
constexpr std::size_t kProductOffset = 15;
constexpr std::size_t kSerialNumberOffset = 16;

constexpr std::uint8_t kHidInterfaceClass = 0x03;
// USB 2.01 in BCD. A device declaring 0x0200 is not expected to have a BOS descriptor, one
// declaring 0x0210 is.
constexpr std::uint16_t kFirstBcdWithBos = 0x0201;

// Returns nothing when the bytes end before the offset, so an empty or truncated device descriptor
// can be probed without a length check by the caller.
std::optional<std::uint8_t> byte_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (bytes.size() <= offset) return std::nullopt;
    return bytes[offset];
}

// Index 0 means "no string" in USB descriptors and is ignored. The first role given to an index
// stays, so the order of the calls sets the priority.
void add_role(std::vector<std::pair<std::uint8_t, StringRole>>& roles, std::uint8_t index, StringRole role) {
    if (index == 0) return;
    const bool known = std::any_of(roles.begin(), roles.end(), [index](const auto& r) { return r.first == index; });
    if (!known) roles.emplace_back(index, role);
}

// One view per HID alternate setting that carries a HID class descriptor.
std::vector<HidInterfaceView> hid_views(const std::vector<ConfigurationView>& configurations) {
    std::vector<HidInterfaceView> views;
    for (const auto& configuration : configurations) {
        if (!configuration.tree) continue;
        for (const auto& group : configuration.tree->interfaces) {
            for (const auto& alternate : group.alternates) {
                if (alternate.b_interface_class != kHidInterfaceClass) continue;
                // The HID class descriptor is looked for among the extra descriptors of the
                // alternate setting; the first one counts.
                const auto it = std::find_if(alternate.extra.begin(), alternate.extra.end(), [](const auto& d) {
                    return d.descriptor_type == hid::kHidClassDescriptorType;
                });
                if (it == alternate.extra.end()) continue;
                HidInterfaceView view;
                view.interface_number = alternate.b_interface_number;
                view.alternate_setting = alternate.b_alternate_setting;
                if (auto parsed = hid::parse_hid_class(it->bytes)) {
                    // Has to be read before the next line moves the parsed descriptor away.
                    view.report_descriptor_length = parsed->report_descriptor_length();
                    view.class_descriptor = std::move(*parsed);
                } else {
                    view.class_descriptor_error = parsed.error().message();
                }
                views.push_back(std::move(view));
            }
        }
    }
    return views;
}

// The manufacturer string named by the raw device descriptor, decoded; else
// the device record's.
std::optional<std::string> manufacturer_of(const RawDescriptors& raw, const UsbDevice& device) {
    // Takes the first string with this index, whatever its language. A missing, undecodable or
    // empty string leads to the record's value.
    const auto index = byte_at(raw.device, kManufacturerOffset);
    if (index && *index != 0) {
        const auto it =
            std::find_if(raw.strings.begin(), raw.strings.end(), [&](const auto& s) { return s.index == *index; });
        if (it != raw.strings.end()) {
            auto text = kalvera_descriptors::strings::parse_string_descriptor(it->data);
            if (text && !text->empty()) return std::move(*text);
        }
    }
    return device.manufacturer;
}

}  // namespace

// The chain {2, 3} becomes "C1 › P2 › P3"; an empty chain gives just "C1".
std::string port_path(std::span<const std::uint8_t> port_chain) {
    std::string out = "C1";
    for (std::uint8_t n : port_chain) {
        out += " \u203A P";
        out += std::to_string(n);
    }
    return out;
}

ConfigurationView configuration_view(std::size_t position, std::span<const std::uint8_t> block,
                                     const UsbDevice& device) {
    ConfigurationView view;
    // The index field is one byte, so positions above 255 are clamped to 255 and do not wrap round
    // to 0.
    view.index = static_cast<std::uint8_t>(std::min<std::size_t>(position, 255));
    view.raw.assign(block.begin(), block.end());
    auto parsed = config::parse_configuration(block);
    if (parsed) {
        // bMaxPower counts in steps of 8 mA at SuperSpeed and above, else of 2 mA: a raw 250 means
        // 500 mA at High Speed, a raw 112 means 896 mA at SuperSpeed. The step follows the speed
        // the device runs at, not the one it is capable of.
        const std::uint32_t unit = device.speed >= Speed::SuperSpeedGen1 ? 8 : 2;
        view.is_active = parsed->b_configuration_value == device.current_configuration_value;
        view.max_power_ma = Qualified<std::uint32_t>::with_note(parsed->b_max_power_raw * unit, DataQuality::Derived,
                                                                DataSource::ConfigDescriptor, "declared_not_measured");
        // Moves the tree out of the parse result, so the active flag and the power value have to
        // be taken before this.
        view.tree = std::move(*parsed);
    } else {
        view.error = parsed.error().message();
        view.max_power_ma =
            Qualified<std::uint32_t>::unavailable(DataSource::ConfigDescriptor, "ioctl_failed_optional");
    }
    return view;
}

// Device descriptor strings are entered first, then those of the configurations. If the product
// and an interface share index 2, the string is therefore listed as Product.
std::vector<std::pair<std::uint8_t, StringRole>> string_roles(const RawDescriptors& raw) {
    std::vector<std::pair<std::uint8_t, StringRole>> roles;
    if (auto i = byte_at(raw.device, kManufacturerOffset)) add_role(roles, *i, StringRole::Manufacturer);
    if (auto i = byte_at(raw.device, kProductOffset)) add_role(roles, *i, StringRole::Product);
    if (auto i = byte_at(raw.device, kSerialNumberOffset)) add_role(roles, *i, StringRole::SerialNumber);
    for (const auto& block : raw.configurations) {
        const auto tree = config::parse_configuration(block);
        // An unparsable configuration adds no roles here; its error is recorded by
        // configuration_view.
        if (!tree) continue;
        add_role(roles, tree->i_configuration, StringRole::Configuration);
        for (const auto& group : tree->interfaces) {
            for (const auto& alternate : group.alternates)
                add_role(roles, alternate.i_interface, StringRole::Interface);
        }
    }
    return roles;
}

// Gives one entry for each raw string in read order, so an index read in two languages appears
// twice with the same role.
std::vector<DeviceString> strings(const RawDescriptors& raw,
                                  std::span<const std::pair<std::uint8_t, StringRole>> roles) {
    std::vector<DeviceString> out;
    out.reserve(raw.strings.size());
    for (const auto& s : raw.strings) {
        DeviceString entry;
        entry.index = s.index;
        entry.language_id = s.language_id;
        entry.raw = s.data;
        // String 0 holds the table of language ids and not text, so it is not decoded.
        if (s.index == 0) {
            entry.role = StringRole::LanguageIds;
        } else {
            if (auto text = kalvera_descriptors::strings::parse_string_descriptor(s.data)) {
                entry.text = std::move(*text);
            } else {
                // The entry is kept with its raw bytes and can still get a role below.
                entry.error = text.error().message();
            }
            const auto it = std::find_if(roles.begin(), roles.end(), [&](const auto& r) { return r.first == s.index; });
            if (it != roles.end()) entry.role = it->second;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

DeviceDetails enrich_device_details(const UsbDevice& device, const UsbPort& port, const RawDescriptors& raw) {
    DeviceDetails details;
    ParsedDescriptors& d = details.descriptors;

    // 1. Device descriptor; empty bytes are no error, just nothing read.
    d.device_raw = raw.device;
    if (auto parsed = kalvera_descriptors::device::parse_device_descriptor(raw.device)) {
        d.device = *parsed;
    } else if (!raw.device.empty()) {
        d.device_error = parsed.error().message();
    }

    // 2. Configurations, in read order.
    d.configurations.reserve(raw.configurations.size());
    for (std::size_t i = 0; i < raw.configurations.size(); ++i) {
        // device supplies the speed for the power unit and the current configuration value for the
        // active flag.
        d.configurations.push_back(configuration_view(i, raw.configurations[i], device));
    }

    // 3. BOS.
    if (raw.bos) {
        d.bos_raw = *raw.bos;
        if (auto parsed = kalvera_descriptors::bos::parse_bos(*raw.bos)) {
            d.bos = std::move(*parsed);
        } else {
            d.bos_error = parsed.error().message();
        }
    }

    // 4.–6. HID class descriptors, language ids, and what falls back to the record.
    d.hid = hid_views(d.configurations);
    d.language_ids = raw.language_ids;
    // The parsed descriptor wins over the record, here and for the configuration count.
    const std::uint16_t bcd_usb = d.device ? d.device->bcd_usb : device.bcd_usb;
    d.bos_expected = bcd_usb >= kFirstBcdWithBos;
    d.declared_configuration_count = d.device ? d.device->b_num_configurations : device.descriptor.b_num_configurations;

    // 7.–9. Strings with their roles, and the read notes.
    const auto roles = string_roles(raw);
    d.strings = strings(raw, roles);
    d.notes = raw.notes;

    // 10.–11. USB-C facts.
    details.type_c.connector.is_type_c = port.is_type_c;
    details.type_c.connector.is_user_connectable = port.is_user_connectable;
    if (port.companion) details.type_c.connector.companion_port_path = port_path(port.companion->port_chain);
    // Points into details, so d.bos must not be replaced while the pointer is in use. It is null
    // when the BOS was not read or did not parse.
    const kalvera_descriptors::bos::BosDescriptor* bos = d.bos ? &*d.bos : nullptr;
    details.type_c.pd = typec::pd::pd_declarations(bos);
    // Unlike the USB version, the class has no fallback to the record and stays empty without a
    // parsed device descriptor.
    const std::optional<std::uint8_t> device_class =
        d.device ? std::optional<std::uint8_t>(d.device->b_device_class) : std::nullopt;
    details.type_c.billboard = typec::billboard::diagnose(device_class, bos);

    // 12.–13. Names as the record and the strings give them.
    if (device.product) {
        // Presence decides, not content: a product that is set but empty still wins over
        // product_name.
        details.display_name = *device.product;
    } else if (device.product_name) {
        details.display_name = *device.product_name;
    } else {
        // Last resort, so a name is assigned even if the record has none.
        details.display_name = naming::generic_device_name(device.vid, device.pid);
    }
    // Here the raw string comes first and the record second; the display name does not look at the
    // raw strings at all.
    details.manufacturer = manufacturer_of(raw, device);

    // 14.–15. Where it sits, and the record's own facts.
    details.connection = ConnectionFacts{
        .status = port.status,
        .port_key = port.port_key,
        .port_path = port_path(port.port_key.port_chain),
        .device_address = device.device_address,
        .current_configuration_value = device.current_configuration_value,
        .container_id = device.container_id,
        .instance_id = device.instance_id,
        .is_hub = device.is_hub,
        .problem_code = device.problem_code,
    };
    // Identity and speed come from the record even if the device descriptor was parsed, so they
    // are filled when no bytes were read.
    details.stable_id = device.stable_id;
    details.vid = device.vid;
    details.pid = device.pid;
    details.category = device.category;
    details.is_composite = device.is_composite;
    details.speed = device.speed;
    details.capable_speed = device.capable_speed;
    return details;
}

}  // namespace kalvera_core::enrich
