/*
 * Fills the service table of the device model with the core library's functions for identity,
 * categories and names, so that the model reaches them only through this table.
 */
#include "kalvera_core/categorize.hpp"
#include "kalvera_core/identity.hpp"
#include "kalvera_core/naming.hpp"
#include "kalvera_macos/model/services.hpp"

namespace kalvera_macos::model {

DeviceModelServices core_services() {
    DeviceModelServices s;
    s.stable_device_id = &kalvera_core::identity::stable_device_id;
    s.categorize = [](const ClassTriple& device, std::span<const ClassTriple> interfaces,
                      std::span<const ClassTriple> compatible) {
        // The core function expects a whole device descriptor, but only the three class fields are
        // set from the triple; the others keep their defaults. The lambda also reduces the result
        // to the category and the composite flag.
        kalvera_platform::types::descriptor::DeviceDescriptorInfo descriptor;
        descriptor.b_device_class = device[0];
        descriptor.b_device_sub_class = device[1];
        descriptor.b_device_protocol = device[2];
        const auto c = kalvera_core::categorize::categorize(descriptor, interfaces, compatible);
        return Categorization{c.category, c.is_composite};
    };
    s.usb_ids_vendor = &kalvera_core::naming::usb_ids_vendor;
    s.usb_ids_product = &kalvera_core::naming::usb_ids_product;
    return s;
}

}  // namespace kalvera_macos::model
