/*
 * Tests GObject helpers that keep C++ exceptions from crossing into GLib. connect wraps a signal
 * handler so a throw ends at the boundary, and an optional recovery then gives the signal's
 * answer. The handler's captured data is freed once, when the object goes or the handler is
 * disconnected. keep_on stores an owned value on an object by key. when_idle and when_ready run a
 * step on a main context behind the same boundary. Tokens that count their own destruction prove
 * each piece of data goes exactly once.
 */
#include "shell/gtk/owned.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillora::shell::gtk {
namespace {

// Counts how often it is let go of (a moved-from token counts nothing).
struct Token {
  explicit Token(int& count) : released(&count) {}
  // Moving nulls the source, so only the last owner counts a release; a closure holding a moved-in
  // Token therefore counts one release when its stored copy goes.
  Token(Token&& other) noexcept : released(std::exchange(other.released, nullptr)) {}
  Token& operator=(Token&&) = delete;
  ~Token() {
    if (released) ++*released;
  }
  int* released;
};

// Handlers of GSocketService's "incoming", a signal that answers whether it was handled.
// Nothing listens: the service only carries the signal.
enum class Recovery { none, with_arguments, without_arguments, throwing };

struct IncomingCase {
  std::string name;
  bool throws;                    // the handler throws (else it answers TRUE)
  Recovery recovery;
  gboolean handled;               // what the emission answers
  std::vector<std::string> ran;   // the steps that ran, in order
};

void connect_case(GSocketService* service, const IncomingCase& c, std::vector<std::string>& ran) {
  auto handler = [&ran, throws = c.throws](GSocketService*, GSocketConnection*, GObject*) -> gboolean {
    ran.push_back("handler");
    if (throws) throw std::runtime_error("lost");
    return TRUE;
  };
  auto recovered = [&ran](std::string step, bool throws) -> gboolean {
    ran.push_back(std::move(step));
    if (throws) throw 7;
    return TRUE;
  };
  switch (c.recovery) {
    case Recovery::none:
      connect(service, "incoming", handler);
      break;
    case Recovery::with_arguments:
      connect(service, "incoming", handler,
              [recovered, service](GSocketService* emitter, GSocketConnection*, GObject*) {
                return recovered(emitter == service ? "recover with the emitter" : "recover with another", false);
              });
      break;
    case Recovery::without_arguments:
      connect(service, "incoming", handler, [recovered] { return recovered("recover", false); });
      break;
    case Recovery::throwing:
      connect(service, "incoming", handler, [recovered] { return recovered("recover", true); });
      break;
  }
}

TEST(Connect, AHandlerThatThrowsEndsAtTheBoundaryAndItsRecoveryGivesTheAnswer) {
  // Without a recovery, a throwing handler answers FALSE, and so does a recovery that throws too;
  // the boundary also catches the int thrown there, which is not a std exception.
  const std::vector<IncomingCase> cases = {
      {"answers when nothing throws", false, Recovery::with_arguments, TRUE, {"handler"}},
      {"a throw without a recovery answers FALSE", true, Recovery::none, FALSE, {"handler"}},
      {"a throw runs the recovery, which gets the signal's arguments", true, Recovery::with_arguments, TRUE,
       {"handler", "recover with the emitter"}},
      {"a throw runs a recovery that takes no arguments", true, Recovery::without_arguments, TRUE,
       {"handler", "recover"}},
      {"a recovery that throws too ends at the boundary", true, Recovery::throwing, FALSE, {"handler", "recover"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Owned<GSocketService> service(g_socket_service_new());
    std::vector<std::string> ran;
    connect_case(service.get(), c, ran);
    gboolean handled = FALSE;
    // incoming carries a connection and a source object; null stands for both since no socket is
    // involved, and handled receives the gboolean return.
    g_signal_emit_by_name(service.get(), "incoming", nullptr, nullptr, &handled);
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(ran, c.ran);
  }
}

TEST(Connect, AThrowingHandlerOfAVoidSignalLeavesTheNextEmissionWorking) {
  Owned<GSimpleAction> action(g_simple_action_new("mark", G_VARIANT_TYPE_INT32));
  std::vector<int> handled, recovered;
  connect(
      action.get(), "activate",
      [&handled](GSimpleAction*, GVariant* parameter) {
        const int page = g_variant_get_int32(parameter);
        if (page < 0) throw std::invalid_argument("no such page");
        handled.push_back(page);
      },
      [&recovered](GSimpleAction*, GVariant* parameter) { recovered.push_back(g_variant_get_int32(parameter)); });
  // The -1 throws inside the handler and goes to the recovery instead, and the 4 after it is still
  // handled.
  for (int page : {3, -1, 4}) g_action_activate(G_ACTION(action.get()), g_variant_new_int32(page));
  EXPECT_EQ(handled, (std::vector<int>{3, 4}));
  EXPECT_EQ(recovered, (std::vector<int>{-1}));
}

TEST(Connect, TheHandlersDataGoesOnceWhenTheObjectGoesOrTheHandlerIsDisconnected) {
  int released = 0;
  int calls = 0;
  GSimpleAction* action = g_simple_action_new("mark", nullptr);
  // The token lives inside the handler's closure, so its release marks the moment GLib frees the
  // handler's data.
  connect(action, "activate", [&calls, token = Token(released)](GSimpleAction*, GVariant*) { ++calls; });
  g_action_activate(G_ACTION(action), nullptr);
  g_action_activate(G_ACTION(action), nullptr);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(released, 0);
  // Dropping the only reference destroys the object, which frees the closure and so releases the
  // token once.
  g_object_unref(action);
  EXPECT_EQ(released, 1);

  released = 0;
  Owned<GSimpleAction> kept(g_simple_action_new("mark", nullptr));
  const gulong handler = connect(kept.get(), "activate", [token = Token(released)](GSimpleAction*, GVariant*) {});
  // Disconnecting frees the data at once; the later reset of the object must not free it again.
  g_signal_handler_disconnect(kept.get(), handler);
  EXPECT_EQ(released, 1);
  kept.reset();
  EXPECT_EQ(released, 1);
}

TEST(KeepOn, TheValueGoesOnceWithTheObjectOrWhenReplaced) {
  int first = 0, second = 0;
  GSimpleAction* action = g_simple_action_new("mark", nullptr);
  keep_on(action, "token", std::make_unique<Token>(first));
  EXPECT_EQ(kept_on<Token>(action, "token")->released, &first);
  // Storing again under the same key frees the old value at once and keeps the new one until the
  // object goes.
  keep_on(action, "token", std::make_unique<Token>(second));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  g_object_unref(action);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

// Iterates a private main context until nothing is pending.
void drain(GMainContext* context) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

TEST(WhenIdle, AThrowingStepEndsAloneAndEachStepsDataGoesOnceAfterItRan) {
  Held<GMainContext, g_main_context_unref> context(g_main_context_new());
  int released = 0;
  std::vector<std::string> ran;
  when_idle([&ran, token = Token(released)] {
    ran.push_back("first");
    throw std::runtime_error("lost");
  }, G_PRIORITY_DEFAULT, context.get());
  when_idle([&ran, token = Token(released)] { ran.push_back("second"); }, G_PRIORITY_DEFAULT, context.get());
  EXPECT_TRUE(ran.empty());
  drain(context.get());
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  // Each step's data is freed once after the step has run, whether or not it threw.
  EXPECT_EQ(released, 2);
}

TEST(WhenReady, TheStepRunsOnceBehindTheBoundaryAndItsDataGoesAfterIt) {
  Held<GMainContext, g_main_context_unref> context(g_main_context_new());
  // GTask calls back on the thread-default context current at g_task_new, so the private context
  // is pushed first and drain then delivers both completions.
  g_main_context_push_thread_default(context.get());
  int released = 0;
  std::vector<gboolean> answers;
  for (const bool throwing : {true, false}) {
    const auto ready = when_ready([&answers, throwing, token = Token(released)](GObject*, GAsyncResult* result) {
      // The throwing step's task returns FALSE and the other returns TRUE, which is how answers
      // shows both ran, in order.
      answers.push_back(g_task_propagate_boolean(G_TASK(result), nullptr));
      if (throwing) throw std::runtime_error("lost");
    });
    // ready.callback and ready.data are the C pair GTask calls back with; the token shows the data
    // is freed after that one call.
    Owned<GTask> task(g_task_new(nullptr, nullptr, ready.callback, ready.data));
    g_task_return_boolean(task.get(), !throwing);
  }
  drain(context.get());
  g_main_context_pop_thread_default(context.get());
  EXPECT_EQ(answers, (std::vector<gboolean>{FALSE, TRUE}));
  EXPECT_EQ(released, 2);
}

}  // namespace
}  // namespace quillora::shell::gtk
