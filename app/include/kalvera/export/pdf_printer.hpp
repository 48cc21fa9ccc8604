#pragma once

// The application's PDF printer: the report's HTML is staged in a private
// folder and printed by a hidden web view on the GTK main loop, while the
// calling worker waits within fixed limits. Without a display (the loopback
// bridge on a headless machine) it answers that PDF needs the desktop window.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "kalvera_export/pdf.hpp"

namespace kalvera::export_pdf {

// The HTML with a policy that lets the page load nothing: styles and images
// only from inside the document itself.
[[nodiscard]] std::string with_load_policy(std::string_view html);

// The page staged for printing: "report.html" in a fresh folder of the
// temporary directory (mode 0700, made exclusively), where the print goes to
// "report.pdf" first; the folder and all in it go when it is dropped.
class StagedPage {
public:
    [[nodiscard]] static std::expected<StagedPage, std::string> stage(std::string_view html);
    StagedPage(StagedPage&& other) noexcept;
    StagedPage& operator=(StagedPage&&) = delete;
    StagedPage(const StagedPage&) = delete;
    ~StagedPage();
    [[nodiscard]] const std::filesystem::path& folder() const noexcept { return folder_; }
    [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }
    [[nodiscard]] std::filesystem::path printed() const { return folder_ / "report.pdf"; }

private:
    StagedPage() = default;
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

// "PDF export needs the Kalvera window …" in the UI language.
[[nodiscard]] std::string needs_window_text();

class WebviewPdfPrinter final : public kalvera_export::pdf::PdfPrinter {
public:
    struct Limits {
        std::chrono::milliseconds print{30'000};  // the view's own limit
        std::chrono::milliseconds wait{40'000};   // how long the caller waits
    };
    WebviewPdfPrinter() = default;
    explicit WebviewPdfPrinter(Limits limits) : limits_(limits) {}

    [[nodiscard]] std::expected<void, kalvera_export::ExportError> print(const kalvera_export::pdf::PdfJob& job,
                                                                         const std::filesystem::path& output,
                                                                         std::stop_token stop) override;

private:
    Limits limits_;
};

}  // namespace kalvera::export_pdf
