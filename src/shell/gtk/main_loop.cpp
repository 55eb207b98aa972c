#include "shell/gtk/main_loop.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace quillora::shell::gtk {

struct GtkMainLoop::State {
  GMainContext* context = nullptr;
  std::mutex mutex;
  std::deque<std::function<void()>> steps;
  bool scheduled = false;  // a dispatch source is attached and has not yet taken the queue
  bool ended = false;
};

namespace {

using State = GtkMainLoop::State;

gboolean dispatch(gpointer data) {
  auto& state = **static_cast<std::shared_ptr<State>*>(data);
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
    step();
  }
  return G_SOURCE_REMOVE;
}

void release(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }

}  // namespace

GtkMainLoop::GtkMainLoop(GMainContext* context) : state_(std::make_shared<State>()) {
  state_->context = g_main_context_ref(context ? context : g_main_context_default());
}

GtkMainLoop::~GtkMainLoop() {
  end();
  g_main_context_unref(state_->context);
}

bool GtkMainLoop::post(std::function<void()> step) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return false;
    state_->steps.push_back(std::move(step));
    if (state_->scheduled) return true;
    state_->scheduled = true;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, dispatch, new std::shared_ptr<State>(state_), release);
  g_source_attach(source, state_->context);
  g_source_unref(source);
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
