// The window's appearance: light, or 深色 (dark). It follows the desktop's colour scheme unless
// the setting "外观" in 设置.ini says "深色" or "浅色".
#pragma once

#include <QPalette>
#include <string_view>

namespace qv {

enum class Appearance { kLight, kDark };

// The setting's value: "深色" dark, "浅色" light, anything else (empty) the desktop's.
Appearance ChosenAppearance(std::string_view setting, bool desktopDark);
// The desktop's colour scheme is dark (the toolkit's colour-scheme hint where it has one,
// otherwise the desktop's window colour).
bool DesktopIsDark();
// The dark palette: every text role at least 4.5:1 against the background it is drawn on.
QPalette DarkPalette();
// Applies it to the whole program: dark is the Fusion style with DarkPalette; light the style
// and palette the program started with.
void ApplyAppearance(Appearance appearance);
Appearance CurrentAppearance();

}  // namespace qv
