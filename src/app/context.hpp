#pragma once
// The application context: everything the application is configured with, compiled in.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/gate.hpp"
#include "shell/web_files.hpp"

namespace quillora::app {

// The window `main`, as the shell creates it. Sizes are logical points.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  double width = 1100, height = 720;
  double min_width = 800, min_height = 600;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title = "Quillora";
  bool focus = true, visible = true, decorations = true;
  bool incognito = false;                 // the web view keeps its storage
  bool zoom_hotkeys_enabled = false;
  std::string background_throttling = "disabled";
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string content_security_policy;
};

struct Context {
  Config config;
  std::shared_ptr<const shell::WebFiles> files;
  std::shared_ptr<const shell::Gate> authority;
};

// Assembles the context. Called once, by start-up, on the context thread.
Context generate_context();

}  // namespace quillora::app
