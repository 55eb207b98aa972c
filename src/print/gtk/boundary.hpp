#pragma once
// Callbacks from C code (GLib, GTK, WebKit): a C++ exception must never unwind through their
// C frames, so each callback body runs through `guarded`.

#include <gtk/gtk.h>
#include <memory>

namespace quillora::print::gtk {

// Runs `step`; when it throws, the exception ends here and `recover` runs instead (an
// exception of `recover` ends here too).
template <class Step, class Recover>
void guarded(Step&& step, Recover&& recover) noexcept {
  try {
    step();
  } catch (...) {
    try {
      recover();
    } catch (...) {
    }
  }
}

template <class Step>
void guarded(Step&& step) noexcept {
  guarded(std::forward<Step>(step), [] {});
}

// GObjects held by one reference.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

template <class T>
Owned<T> take_ref(T* object) {
  if (object) g_object_ref(object);
  return Owned<T>(object);
}

}  // namespace quillora::print::gtk
