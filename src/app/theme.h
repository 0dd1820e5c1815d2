// The window's two appearances: the palettes, the style sheet and the shades that differ between
// them, and X11's greys by name.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace serinota {

// "grayNN": NN percent of white, rounded as X11 does.
QColor x11_gray(const QString& name);

// Colours that differ between the appearances, in the order style_sheet uses them.
struct Shades {
  const char* panel;  // panels of the window
  const char* card;   // panels inside a tab (gray81 / gray20)
  const char* entry_border;
  const char* entry_border_off;
  const char* entry_off;   // a disabled field
  const char* button_off;  // a disabled accent button: grey, never brighter than an enabled one
  const char* button_text_off;
  const char* track;
  const char* indicator_off;  // the ring of an unselected or disabled check box or radio button
  const char* list;           // an opened drop-down list: its items, and the hovered item
  const char* list_text;
  const char* list_hover;
  const char* focus;  // the outline of the control that has the keyboard
};

inline constexpr Shades kLight{"#dbdbdb", "#cfcfcf", "#979da2", "#c3c6c9", "#dedede", "#a9b3be", "#eef0f2",
                               "#939ba2", "#8f979f", "#f9f9fa", "#1a1a1a", "#cddcee", "#d06a00"};
inline constexpr Shades kDark{"#2b2b2b", "#333333", "#565b5e", "#45484a", "#363738", "#3b3d40", "#7a7d80",
                              "#4a4d50", "#9aa2ab", "#1d1e1e", "#dce4ee", "#3a536e", "#ffb347"};

// The original palette of the platform, before the window changes it.
QPalette& system_palette();
bool system_prefers_dark();
// Disabled inputs look greyed at a glance: their fields, texts and buttons all change.
QPalette light_palette();
QPalette dark_palette();
QString style_sheet(bool dark);

}  // namespace serinota
