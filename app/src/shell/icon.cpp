/*
 * Paints the icon into an RGBA buffer: first a blue rounded square, then a white plug blended over
 * it. Shapes yield a coverage from 0 to 1 per pixel, and the put lambda mixes the colour in by
 * that amount, so the order of the drawing calls matters.
 */
#include "shell/icon.hpp"

#include <algorithm>
#include <cmath>

namespace kalvera::shell {

namespace {

struct Rgba {
    std::uint8_t r, g, b, a;
};

// Coverage of a pixel by a rounded square of the icon's size, with a soft edge.
double rounded_square(double x, double y, double size, double radius) {
    // The nearest point of the inner square is the centre to measure from, so only the corners are
    // rounded. With size 32 and radius 7, pixel (1, 2) has its centre at (1.5, 2.5), 7.11 away
    // from (7, 7), which gives a coverage of about 0.39.
    const double cx = std::clamp(x, radius, size - radius);
    const double cy = std::clamp(y, radius, size - radius);
    const double d = std::hypot(x - cx, y - cy);
    return std::clamp(radius - d + 0.5, 0.0, 1.0);
}

}  // namespace

std::vector<std::uint8_t> window_icon_rgba() {
    constexpr Rgba background{0x1d, 0x4e, 0xd8, 0xff};
    constexpr Rgba ink{0xff, 0xff, 0xff, 0xff};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kIconSize) * kIconSize * 4, 0);
    auto put = [&](int x, int y, Rgba c, double coverage) {
        // Drawing outside the icon or with no coverage leaves the buffer as it is, so the shapes
        // need no clipping of their own.
        if (x < 0 || y < 0 || x >= kIconSize || y >= kIconSize || coverage <= 0) return;
        auto* p = &pixels[(static_cast<std::size_t>(y) * kIconSize + x) * 4];
        const double a = coverage * (c.a / 255.0);
        for (int i = 0; i < 3; ++i) {
            // White at coverage 0.5 over the background's red of 29 gives 255 * 0.5 + 29 * 0.5 =
            // 142.
            const double src = (&c.r)[i];
            p[i] = static_cast<std::uint8_t>(std::lround(src * a + p[i] * (1 - a)));
        }
        p[3] = static_cast<std::uint8_t>(std::lround(std::min(255.0, a * 255 + p[3] * (1 - a))));
    };
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            put(x, y, background, rounded_square(x + 0.5, y + 0.5, kIconSize, 7));
        }
    }
    // A plug: the stem, the three prongs and the tip, in white.
    auto fill_rect = [&](int x0, int y0, int x1, int y1) {
        // The right and bottom edges are exclusive: the stem from 15 to 17 fills columns 15 and
        // 16, centred on x = 16.
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) put(x, y, ink, 1.0);
        }
    };
    auto fill_disc = [&](double cx, double cy, double r) {
        for (int y = 0; y < kIconSize; ++y) {
            for (int x = 0; x < kIconSize; ++x) {
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                put(x, y, ink, std::clamp(r - d + 0.5, 0.0, 1.0));
            }
        }
    };
    fill_rect(15, 6, 17, 24);   // stem
    fill_rect(9, 13, 23, 15);   // cross bar
    fill_rect(9, 10, 11, 13);   // left prong
    fill_rect(21, 10, 23, 13);  // right prong
    fill_disc(16, 25, 3);       // base
    // The left prong ends in a disc and the right one in a square, each centred on its prong (x =
    // 10 and x = 22).
    fill_disc(10, 9, 2);
    fill_rect(20, 7, 24, 10);
    return pixels;
}

}  // namespace kalvera::shell
