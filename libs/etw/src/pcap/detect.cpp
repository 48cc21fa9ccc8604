/*
 * Turns an installation record into wording and one version verdict. The state's word is the same
 * in every language, while the explanation is chosen for the UI language anew at each call. The
 * functions only read the record, so the caller must fill in tool path, version and driver state
 * beforehand.
 */
#include "kalvera_etw/pcap/detect.hpp"

#include "kalvera_i18n/language.hpp"

namespace kalvera_etw::pcap::detect {

using kalvera_i18n::pick;

std::string_view driver_word(DriverState state) noexcept {
    switch (state) {
        case DriverState::NotInstalled:
            return "notInstalled";
        case DriverState::InstalledNotRunning:
            return "installedNotRunning";
        case DriverState::Running:
            return "running";
        case DriverState::Undetermined:
            return "undetermined";
    }
    // The switch has no default, so a compiler can warn when an enumerator is added. A value
    // outside the enumerators ends here as an empty view.
    return {};
}

std::string_view PcapInstallation::explanation() const noexcept {
    const bool tool = tool_path.has_value();
    // The driver is checked before the tool, because a missing driver has its own text with and
    // without the tool.
    if (driver == DriverState::NotInstalled) {
        if (!tool) {
            return pick(
                "USBPcap ist nicht installiert. Es ist ein eigenständiges Projekt mit Kernel-Treiber; Kalvera bringt "
                "es weder mit noch installiert es etwas.",
                "USBPcap is not installed. It is a separate project with a kernel driver; Kalvera neither bundles it "
                "nor installs anything.");
        }
        return pick(
            "USBPcapCMD.exe ist vorhanden, der Treiber aber nicht installiert. Ohne ihn gibt es nichts "
            "aufzuzeichnen.",
            "USBPcapCMD.exe is present, but the driver is not installed. Without it there is nothing to "
            "capture.");
    }
    if (!tool) {
        return pick(
            "Der USBPcap-Treiber ist installiert, das Kommandozeilenwerkzeug fehlt aber. Ohne USBPcapCMD.exe "
            "lässt sich nicht aufzeichnen.",
            "The USBPcap driver is installed, but the command-line tool is missing. Without USBPcapCMD.exe "
            "nothing can be captured.");
    }
    // Both checks above return, so only records with a tool path and a driver state other than
    // NotInstalled get here.
    switch (driver) {
        case DriverState::InstalledNotRunning:
            return pick(
                "USBPcap ist installiert, der Treiber läuft aber nicht. Nach einer frischen Installation fehlt "
                "meist nur der Neustart.",
                "USBPcap is installed, but the driver is not running. After a fresh installation a restart "
                "is usually all that is missing.");
        case DriverState::Running:
            return pick("USBPcap ist installiert und bereit.", "USBPcap is installed and ready.");
        // Takes Undetermined, and gives every remaining value a text so that no path ends without
        // a return.
        default:
            return pick(
                "USBPcap ist installiert; ob der Treiber läuft, war nicht feststellbar. Der Start der "
                "Aufzeichnung zeigt es.",
                "USBPcap is installed; whether the driver is running could not be determined. Starting the "
                "capture will show.");
    }
}

bool PcapInstallation::lacks_descriptor_injection() const noexcept {
    // An unknown version answers false: the lack is reported only when a version proves it.
    if (!version) return false;
    const auto major = (*version)[0];
    const auto minor = (*version)[1];
    // The minor number counts only under major 1. So 1.3 lacks it and 1.4 does not, 0.9 lacks it
    // despite the larger minor, and 2.0 does not despite the smaller one.
    return major == 0 || (major == 1 && minor < 4);
}

}  // namespace kalvera_etw::pcap::detect
