/*
 * Drives dispatch_command with calls built by a test helper whose resolver records answers. It
 * checks greet's argument reading and answer texts, that names off the command table by letter
 * case or one character start nothing and keep no share of the call, how an id list is read the
 * way print_cancel reads it, and that every table name occurs once.
 */
#include "app/dispatch.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <set>

#include "shell/args.hpp"

#include "support/calls.hpp"

namespace quillora::app {
namespace {

using testing::RecordingResolver;

TEST(Dispatch, Greet) {
  struct Case {
    const char* args;
    bool ok;
    const char* answer;
  };
  // A missing key and a wrong type give different sentences; key names are case-sensitive, an
  // empty name is accepted and keys greet does not read are ignored.
  const Case cases[] = {
      {R"({"name":"Ada"})", true, "Hello, Ada! Quillora is wired up."},
      {R"({"name":""})", true, "Hello, ! Quillora is wired up."},
      {R"({"name":"Zoë","surname":1,"name2":null})", true, "Hello, Zoë! Quillora is wired up."},  // other keys are ignored
      {R"({})", false, "invalid args `name` for command `greet`: command greet missing required key name"},
      {R"({"name":5})", false, "invalid args `name` for command `greet`: invalid type: the integer 5, expected a string"},
      {R"({"name":null})", false, "invalid args `name` for command `greet`: invalid type: null, expected a string"},
      {R"({"Name":"Ada"})", false, "invalid args `name` for command `greet`: command greet missing required key name"},
  };
  for (const auto& c : cases) {
    auto call = testing::make_call("greet", c.args);
    // The helper builds the resolver as a RecordingResolver, so the cast reaches its future and
    // answer count.
    auto resolver = std::static_pointer_cast<RecordingResolver>(call.resolver);
    auto future = resolver->future();
    ASSERT_TRUE(dispatch_command(std::move(call)));
    // Answered inside the dispatcher, before it returns.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.args;
    const auto outcome = future.get();
    EXPECT_EQ(outcome.ok, c.ok) << c.args;
    EXPECT_EQ(std::string(outcome.value.as_string()), c.answer);
    // Each call is answered exactly once.
    EXPECT_EQ(resolver->answers(), 1);
  }
}

// The names of the command set; a name that differs from one of them by letter case or by one
// extra character matches nothing.
constexpr const char* kCommandNames[] = {"greet",        "print_pdf",     "print_page",   "print_restart",
                                         "print_cancel", "print_jobs",    "print_printers", "scanner_probe",
                                         "folder_take",  "folder_pick",   "page_upright", "scanner_scan",
                                         "scanner_list"};

std::vector<std::string> near_misses(const std::string& name) {
  std::string upper = name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string first_upper = name;
  first_upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first_upper[0])));
  // Eight variants per name; the appended NUL is kept because std::string compares it, where a C
  // string would end before it.
  return {upper, first_upper, name + " ", " " + name, name + "s", name + "_", "x" + name, name + '\0'};
}

TEST(Dispatch, NearMissesStartNothing) {
  std::vector<std::string> names{"", "plugin:window|close", "scanner-list", "folder pick"};
  for (const char* name : kCommandNames) {
    for (auto& miss : near_misses(name)) names.push_back(std::move(miss));
  }
  for (const auto& name : names) {
    auto call = testing::make_call(name, R"({"name":"Ada","ids":[1]})");
    const std::shared_ptr<shell::Resolver> resolver = call.resolver;
    const auto recording = std::static_pointer_cast<RecordingResolver>(resolver);
    EXPECT_FALSE(dispatch_command(std::move(call))) << name;
    // Nothing answered, and the dispatcher kept no share of the call: no task holds it.
    EXPECT_EQ(recording->answers(), 0) << name;
    // Two shares are expected, resolver and recording; a third would mean the rejected call was
    // still held.
    EXPECT_EQ(resolver.use_count(), 2) << name;
  }
}

// Reading a list of unsigned 32-bit ids as print_cancel does.
TEST(Dispatch, IdListsOfPrintCancel) {
  struct Case {
    const char* args;
    const char* failure;  // null when the list is read
  };
  // An id must be an integer from 0 to 4294967295; a negative or larger integer, a fraction,
  // exponent form even for a whole value like 1e3, a string, a non-array, null and a missing key
  // each fail with their own sentence.
  const Case cases[] = {
      {R"({"printer":"Office","ids":[]})", nullptr},
      {R"({"printer":"Office","ids":[0,7,4294967295]})", nullptr},
      {R"({"printer":"Office","ids":[1,-1]})",
       "invalid args `ids` for command `print_cancel`: invalid value: the integer -1, expected u32"},
      {R"({"printer":"Office","ids":[1.5]})",
       "invalid args `ids` for command `print_cancel`: invalid type: the number 1.5E0, expected u32"},
      {R"({"printer":"Office","ids":[4294967296]})",
       "invalid args `ids` for command `print_cancel`: invalid value: the integer 4294967296, expected u32"},
      {R"({"printer":"Office","ids":[1e3]})",
       "invalid args `ids` for command `print_cancel`: invalid type: the number 1E3, expected u32"},
      {R"({"printer":"Office","ids":["1"]})",
       "invalid args `ids` for command `print_cancel`: invalid type: a string, expected u32"},
      {R"({"printer":"Office","ids":7})",
       "invalid args `ids` for command `print_cancel`: invalid type: the integer 7, expected a sequence"},
      {R"({"printer":"Office","ids":null})",
       "invalid args `ids` for command `print_cancel`: invalid type: null, expected a sequence"},
      {R"({"printer":"Office"})",
       "invalid args `ids` for command `print_cancel`: command print_cancel missing required key ids"},
  };
  for (const auto& c : cases) {
    const auto call = testing::make_call("print_cancel", c.args);
    auto ids = shell::arg<std::vector<std::uint32_t>>(call, "ids");
    EXPECT_EQ(ids.ok(), c.failure == nullptr) << c.args;
    if (!ids && c.failure) {
      EXPECT_EQ(ids.error(), c.failure);
    }
  }
  const auto call = testing::make_call("print_cancel", R"({"ids":[0,4294967295]})");
  // The extremes 0 and 4294967295 read back exactly, and ids are read without a printer key.
  EXPECT_EQ(*shell::arg<std::vector<std::uint32_t>>(call, "ids"), (std::vector<std::uint32_t>{0, 4294967295u}));
}

TEST(Dispatch, TableNamesAreUnique) {
  std::set<std::string_view> seen;
  // insert returns false on a second occurrence, so a repeated table name fails here and is
  // printed.
  for (const auto& c : commands()) EXPECT_TRUE(seen.insert(c.name).second) << c.name;
}

}  // namespace
}  // namespace quillora::app
