#pragma once
// The settings of the window `main` that the shell applies, and its icon.

#include <cstdint>
#include <span>
#include <string>

namespace quillora::shell {

// The window `main`, as the shell creates it. Sizes are logical points.
struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  bool drag_drop_enabled = true;          // the shell, not the web view, takes files dropped on it
  double width = 1100, height = 720;
  double min_width = 800, min_height = 600;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title = "Quillora";
  bool focus = true, visible = true, decorations = true;
  bool incognito = false;                 // the web view keeps its storage
  bool zoom_hotkeys_enabled = false;
  std::string background_throttling = "disabled";
};

// A raw image: RGBA bytes, row by row.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

}  // namespace quillora::shell
