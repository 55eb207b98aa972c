#pragma once
// The main thread's event loop as the shell's MainLoop: steps posted from any thread run on
// the thread that runs the GLib main context, in the order posted.

#include <functional>
#include <memory>

#include "shell/main_loop.hpp"

typedef struct _GMainContext GMainContext;

namespace quillora::shell::gtk {

class GtkMainLoop final : public MainLoop {
 public:
  // `context` null: the default main context (the one that GTK's main loop runs).
  explicit GtkMainLoop(GMainContext* context = nullptr);
  ~GtkMainLoop() override;

  bool post(std::function<void()> step) override;

  // The loop has ended: later steps are refused, queued ones are dropped unrun.
  void end();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillora::shell::gtk
