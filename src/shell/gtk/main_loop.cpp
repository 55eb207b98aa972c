#include "shell/gtk/main_loop.hpp"

#include <deque>
#include <mutex>

#include "shell/gtk/owned.hpp"

namespace quillora::shell::gtk {

struct GtkMainLoop::State {
  Held<GMainContext, g_main_context_unref> context;
  std::mutex mutex;
  std::deque<std::function<void()>> steps;
  bool scheduled = false;  // a dispatch source is attached and has not yet taken the queue
  bool ended = false;
};

namespace {

using State = GtkMainLoop::State;

// Runs the steps queued so far. A step that throws ends alone: the ones after it still run.
void dispatch(State& state) {
  std::deque<std::function<void()>> steps;
  {
    std::lock_guard lock(state.mutex);
    state.scheduled = false;
    steps.swap(state.steps);
  }
  while (!steps.empty()) {
    auto step = std::move(steps.front());
    steps.pop_front();
    {
      std::lock_guard lock(state.mutex);
      if (state.ended) break;
    }
    guarded(step);
  }
}

}  // namespace

GtkMainLoop::GtkMainLoop(GMainContext* context) : state_(std::make_shared<State>()) {
  state_->context.reset(g_main_context_ref(context ? context : g_main_context_default()));
}

GtkMainLoop::~GtkMainLoop() {
  end();
  // The loop's reference goes with the loop, not with a dispatch source that still holds the state.
  state_->context.reset();
}

bool GtkMainLoop::post(std::function<void()> step) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return false;
    state_->steps.push_back(std::move(step));
    if (state_->scheduled) return true;
    state_->scheduled = true;
  }
  when_idle([state = state_] { dispatch(*state); }, G_PRIORITY_DEFAULT, state_->context.get());
  return true;
}

void GtkMainLoop::end() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(state_->mutex);
  state_->ended = true;
  dropped.swap(state_->steps);
  // `dropped` is destroyed after the lock is released (declared first).
}

}  // namespace quillora::shell::gtk
