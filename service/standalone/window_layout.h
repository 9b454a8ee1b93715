#pragma once

// What the stand-alone window shows and where, for the window and for whoever looks at it.
namespace standalone {

inline constexpr char kCaption[] = "STWK Service - Standalone Mode";
inline constexpr int kEditId = 1003;
inline constexpr int kQuitId = 1002;
// In pixels: the window's margin and the button's size, the button at the bottom right.
inline constexpr int kMargin = 11;
inline constexpr int kButtonWidth = 75;
inline constexpr int kButtonHeight = 23;

}  // namespace standalone
