#pragma once
// The program's icon, compiled in from res/icons: the drawing and its
// renderings at the sizes a desktop asks for. The desktop integration
// installs them in the user's icon theme under kAppIconName; the window and
// the tray show them.
#include <string_view>
#include <vector>

inline constexpr const char kAppIconName[] = "halvern";

struct AppIconImage {
    int size = 0;  // width and height in pixels
    std::string_view png;
};

// Smallest first: 16, 22, 24, 32, 48, 64, 128, 256.
const std::vector<AppIconImage>& AppIconPngs();
std::string_view AppIconSvg();
