#pragma once
// Owners for GLib handles, and the boundary in front of every callback from C code (GLib, GTK,
// WebKit). A C++ exception must never unwind through their C frames, so callbacks are made
// here (`connect`, `callback`, `when_idle`, `invoke`, `when_ready`): each runs its body
// through `guarded`, and owns what its callable captures until the C side lets go of it.

#include <gio/gio.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace quillora::shell::gtk {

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

// A handle that `release` lets go of when its owner goes.
template <auto release>
struct Releaser {
  template <class T>
  void operator()(T* handle) const noexcept {
    release(handle);
  }
};
template <class T, auto release>
using Held = std::unique_ptr<T, Releaser<release>>;

template <class T>
using Owned = Held<T, g_object_unref>;  // one reference to a GObject
using OwnedString = Held<gchar, g_free>;
using OwnedStrings = Held<gchar*, g_strfreev>;  // a NULL-terminated array of strings
using OwnedError = Held<GError, g_error_free>;
using OwnedBytes = Held<GBytes, g_bytes_unref>;

// A reference of our own to an object that is only lent to us.
template <class T>
Owned<T> take_ref(T* object) {
  if (object) g_object_ref(object);
  return Owned<T>(object);
}

// Bytes over `size` bytes at `data`, memory that `holder` keeps: the holder goes when the
// bytes do, so nothing is copied.
template <class T>
OwnedBytes bytes_keeping(std::unique_ptr<T> holder, const void* data, std::size_t size) {
  OwnedBytes bytes(g_bytes_new_with_free_func(data, size, [](gpointer held) { delete static_cast<T*>(held); },
                                              holder.get()));
  holder.release();  // now the bytes' own
  return bytes;
}

// Keeps `value` on `object` under `key` until the object goes (or the key is set again).
template <class T>
T& keep_on(gpointer object, const char* key, std::unique_ptr<T> value) {
  T* kept = value.release();
  g_object_set_data_full(G_OBJECT(object), key, kept,
                         [](gpointer data) { guarded([&] { delete static_cast<T*>(data); }); });
  return *kept;
}

// What keep_on keeps on `object` under `key`, or null.
template <class T>
T* kept_on(gpointer object, const char* key) {
  return static_cast<T*>(g_object_get_data(G_OBJECT(object), key));
}

namespace detail {

// The result and parameters of a callable's call operator (lambdas and other function objects).
template <class F>
struct CallOf : CallOf<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct CallOf<R (C::*)(A...) const> {
  template <template <class, class, class...> class Use, class Bound>
  using Apply = Use<Bound, R, A...>;
};
template <class C, class R, class... A>
struct CallOf<R (C::*)(A...)> : CallOf<R (C::*)(A...) const> {};

// No recovery step: the callback answers its result type's empty value (FALSE, null, 0).
struct NoRecovery {};

template <class Handler, class Recover>
struct Bound {
  Handler handler;
  Recover recover;
};

// Runs the recovery step, with the callback's arguments when it takes them.
template <class R, class Recover, class... A>
R recover_with(Recover& recover, A... args) {
  if constexpr (std::is_same_v<Recover, NoRecovery>) {
    return R();
  } else if constexpr (std::is_invocable_v<Recover&, A...>) {
    return static_cast<R>(recover(args...));
  } else {
    return static_cast<R>(recover());
  }
}

// The C function that a callback's C caller calls: its arguments, then the data pointer.
template <class Bound, class R, class... A>
struct Trampoline {
  static R call(A... args, gpointer data) {
    auto& bound = *static_cast<Bound*>(data);
    if constexpr (std::is_void_v<R>) {
      guarded([&] { bound.handler(args...); }, [&] { recover_with<R>(bound.recover, args...); });
    } else {
      R result = R();
      guarded([&] { result = bound.handler(args...); }, [&] { result = recover_with<R>(bound.recover, args...); });
      return result;
    }
  }
};

template <class Handler, class Recover>
using TrampolineOf = typename CallOf<Handler>::template Apply<Trampoline, Bound<Handler, Recover>>;

// A step that runs once from a main loop's source (one that throws answers FALSE, which is
// G_SOURCE_REMOVE too).
template <class Step>
auto once(Step step) {
  return [step = std::move(step)]() mutable -> gboolean {
    step();
    return G_SOURCE_REMOVE;
  };
}

}  // namespace detail

// A callback for C APIs that take a function, its data and the data's destroy notify (URI
// schemes, main-loop sources). `function` calls the handler with the C caller's arguments
// (the data pointer left out) behind the boundary; when the handler throws, `recover` runs,
// with the same arguments if it takes them, and gives the callback's result (without a
// `recover`, the result type's empty value: FALSE, null, 0). `destroy` lets go of the handler
// and what it captures.
template <class Function>
struct CCallback {
  Function function;
  gpointer data;
  GDestroyNotify destroy;
};

template <class Handler, class Recover = detail::NoRecovery>
auto callback(Handler handler, Recover recover = {}) {
  using Bound = detail::Bound<Handler, Recover>;
  using Trampoline = detail::TrampolineOf<Handler, Recover>;
  return CCallback<decltype(&Trampoline::call)>{&Trampoline::call,
                                                new Bound{std::move(handler), std::move(recover)},
                                                [](gpointer data) { delete static_cast<Bound*>(data); }};
}

// Connects `handler` to `signal` of `instance`, as `callback` makes it: the handler takes the
// signal's arguments without the data pointer, and keeps what it captures until the
// connection ends (with the instance, or when disconnected). Answers the handler's id.
template <class Handler, class Recover = detail::NoRecovery>
gulong connect(gpointer instance, const char* signal, Handler handler, Recover recover = {}) {
  using Bound = detail::Bound<Handler, Recover>;
  using Trampoline = detail::TrampolineOf<Handler, Recover>;
  return g_signal_connect_data(instance, signal, G_CALLBACK(&Trampoline::call),
                               new Bound{std::move(handler), std::move(recover)},
                               [](gpointer data, GClosure*) { delete static_cast<Bound*>(data); }, GConnectFlags{});
}

// Runs `step` once, behind the boundary, when the loop of `context` (GLib's default one when
// null) is idle at `priority`. Answers the source's id.
template <class Step>
guint when_idle(Step step, gint priority = G_PRIORITY_DEFAULT, GMainContext* context = nullptr) {
  auto run = callback(detail::once(std::move(step)));
  Held<GSource, g_source_unref> source(g_idle_source_new());
  g_source_set_priority(source.get(), priority);
  g_source_set_callback(source.get(), run.function, run.data, run.destroy);
  return g_source_attach(source.get(), context);
}

// Runs `step` once, behind the boundary, on the thread that runs `context` (GLib's default one
// when null): at once when called there, else from its loop.
template <class Step>
void invoke(Step step, GMainContext* context = nullptr) {
  auto run = callback(detail::once(std::move(step)));
  g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, run.function, run.data, run.destroy);
}

// The callback of an asynchronous call and its data: `step(source, result)` runs once behind
// the boundary, and goes after it.
struct Ready {
  GAsyncReadyCallback callback;
  gpointer data;
};

template <class Step>
Ready when_ready(Step step) {
  return Ready{[](GObject* source, GAsyncResult* result, gpointer data) {
                 std::unique_ptr<Step> once(static_cast<Step*>(data));
                 guarded([&] { (*once)(source, result); });
               },
               new Step(std::move(step))};
}

}  // namespace quillora::shell::gtk
