#include "app/dispatch.hpp"

#include <gtest/gtest.h>

#include "support/calls.hpp"

namespace quillora::app {
namespace {

using testing::RecordingResolver;

struct Dispatched {
  bool taken;
  std::optional<testing::Outcome> outcome;
};

Dispatched dispatch(const std::string& name, const std::string& args) {
  auto call = testing::make_call(name, args);
  auto resolver = std::static_pointer_cast<RecordingResolver>(call.resolver);
  auto future = resolver->future();
  const bool taken = dispatch_command(std::move(call));
  if (!taken) return {false, std::nullopt};
  return {true, future.get()};
}

TEST(Dispatch, Greet) {
  struct Case {
    const char* args;
    bool ok;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"name":"Ada"})", true, "Hello, Ada! Quillora is wired up."},
      {R"({"name":""})", true, "Hello, ! Quillora is wired up."},
      {R"({})", false, "invalid args `name` for command `greet`: command greet missing required key name"},
      {R"({"name":5})", false, "invalid args `name` for command `greet`: invalid type: the integer 5, expected a string"},
  };
  for (const auto& c : cases) {
    auto d = dispatch("greet", c.args);
    ASSERT_TRUE(d.taken);
    EXPECT_EQ(d.outcome->ok, c.ok) << c.args;
    EXPECT_EQ(std::string(d.outcome->value.as_string()), c.answer);
  }
}

TEST(Dispatch, NamesMatchExactly) {
  for (const char* name : {"Greet", "greet ", "greets", "", "scanner_List", "print_pdf2"}) {
    EXPECT_FALSE(dispatch(name, "{}").taken) << name;
  }
}

TEST(Dispatch, TableNamesAreUnique) {
  std::set<std::string_view> seen;
  for (const auto& c : commands()) EXPECT_TRUE(seen.insert(c.name).second) << c.name;
}

}  // namespace
}  // namespace quillora::app
