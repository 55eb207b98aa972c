// The printer list and the queue commands against a private print server.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "print/commands.hpp"
#include "private_cups.hpp"
#include "silent_server.hpp"
#include "support/calls.hpp"
#include "user_default.hpp"

namespace quillora::print {
namespace {

using namespace std::chrono_literals;
using quillora::testing::make_call;
using quillora::testing::Outcome;
using quillora::testing::run_body;
using quillora::testing::text;

// Each case gets its own private print server; if it cannot start, the case is skipped with the
// reason given instead of failing. The queues the cases rely on are Desk (the server's default),
// Lab and Spare.
struct PrintersFixture : ::testing::Test {
  testing::PrivateCups cups;
  // Path of a one-line text file in the server's folder, written in SetUp; every job that hold
  // submits prints it.
  std::string document;

  void SetUp() override {
    testing::use_private_home();
    auto why = cups.start();
    if (!why.empty()) GTEST_SKIP() << "no private print server: " << why;
    // The file lives beside the server, so it goes away with the server's folder.
    document = (cups.folder() / "page.txt").string();
    std::ofstream(document) << "one page\n";
  }

  // A case that acts as another user leaves the next one acting as this process's user.
  void TearDown() override { unsetenv("CUPS_USER"); }

  // Runs a command body on JSON arguments, "{}" by default, so that commands without arguments can
  // omit them.
  Outcome call(quillora::testing::Body body, const std::string& command, const std::string& args = "{}") {
    return run_body(body, make_call(command, args));
  }

  // Submits a held job and answers its id.
  std::uint32_t hold(const std::string& queue, const std::string& title, const std::string& user = "") {
    // "-U user" submits as another user, so the job gets a different owner. "-H hold" keeps the
    // job from printing, so it stays in the queue for the listing, cancel and restart cases.
    const std::string as = user.empty() ? "" : " -U " + user;
    std::string command = "lp" + as + " -d '" + queue + "' -H hold -t '" + title + "' '" + document + "'";
    std::string output;
    // If the pipe cannot open, output stays empty and the parse below fails the case.
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (pipe) pclose(pipe);
    // "request id is Desk-3 (1 file(s))"
    auto dash = output.find(queue + "-");
    EXPECT_NE(dash, std::string::npos) << output;
    // For "request id is Desk-3 (1 file(s))" and queue Desk, the match is at "Desk-". Skipping 5
    // characters leaves "3 (1 file(s))", and stoul stops at the space, giving 3. When nothing
    // matches, the failure is recorded and 0 is returned.
    return dash == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(output.substr(dash + queue.size() + 1)));
  }

  boost::json::array jobs_of(const std::string& queue) {
    // The printer name is pasted into the JSON unescaped, so names must not contain quotes or
    // backslashes.
    auto out = call(print_jobs, "print_jobs", R"({"printer":")" + queue + R"("})");
    EXPECT_TRUE(out.ok) << out.error();
    // A failed query records a failure and gives an empty array, so the caller's size checks fail
    // without reading an error as an array.
    return out.ok ? out.value.as_array() : boost::json::array{};
  }
};

TEST_F(PrintersFixture, ListsTheServersPrintersDefaultFirst) {
  auto out = call(print_printers, "print_printers");
  ASSERT_TRUE(out.ok) << out.error();
  // The exact text fixes the field order and each field's value. Desk leads as the server default,
  // and the rest follow by name.
  EXPECT_EQ(text(out.value),
            R"([{"name":"Desk","default":true,"offline":false,"software":true,"problem":null,"jobs":0},)"
            R"({"name":"Lab","default":false,"offline":false,"software":false,"problem":null,"jobs":0},)"
            R"({"name":"Spare","default":false,"offline":false,"software":true,"problem":null,"jobs":0}])");
  // Unchanged printers give the same text on every call.
  EXPECT_EQ(text(call(print_printers, "print_printers").value), text(out.value));

  // A new default moves to the front.
  ASSERT_EQ(cups.run("lpadmin -d Spare"), 0);
  // After "lpadmin -d Spare", Spare leads. Desk falls to second because the others sort by name,
  // and Desk comes before Lab.
  auto moved = call(print_printers, "print_printers");
  ASSERT_TRUE(moved.ok);
  EXPECT_EQ(moved.value.as_array()[0].at("name"), "Spare");
  EXPECT_EQ(moved.value.as_array()[0].at("default"), true);
  EXPECT_EQ(moved.value.as_array()[1].at("name"), "Desk");
  EXPECT_EQ(moved.value.as_array()[1].at("default"), false);
}

TEST_F(PrintersFixture, TheUsersOwnDefaultIsTheDefault) {
  using testing::DefaultBy;
  // Adding Mine makes four printers, which is the size every case below expects.
  ASSERT_EQ(cups.run("lpadmin -p Mine -E -v file:///dev/null"), 0);
  struct Case {
    DefaultBy by;
    std::string chosen;
    std::vector<std::string> marked;  // the names marked default, in the answer's order
  };
  const Case cases[] = {
      {DefaultBy::lpdest, "Mine", {"Mine"}},
      {DefaultBy::printer, "Mine", {"Mine"}},
      {DefaultBy::lpoptions, "Mine", {"Mine"}},
      // lp finds the queue whatever the case of the name, and takes an instance's printer.
      {DefaultBy::lpoptions, "mine", {"Mine"}},
      {DefaultBy::lpoptions, "Mine/draft", {"Mine"}},
      // A default that names no printer of the server: lp prints nowhere, and none is marked.
      {DefaultBy::lpdest, "Gone", {}},
      {DefaultBy::lpoptions, "Gone", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(testing::name_of(c.by)) + " " + c.chosen);
    // The default lasts only for this iteration; the object's scope ends it before the next case.
    testing::UserDefault chosen(c.by, c.chosen);
    auto out = call(print_printers, "print_printers");
    ASSERT_TRUE(out.ok) << out.error();
    const auto& list = out.value.as_array();
    // With "Gone" as the user's default, Desk is not marked. The user's choice replaces the
    // server's default even when it names no printer.
    ASSERT_EQ(list.size(), 4u);
    std::vector<std::string> marked;
    for (const auto& printer : list) {
      if (printer.at("default") == true) marked.emplace_back(printer.at("name").as_string());
    }
    EXPECT_EQ(marked, c.marked);
    // The default comes first; without one, the list is by name alone.
    EXPECT_EQ(std::string(list[0].at("name").as_string()), c.marked.empty() ? "Desk" : "Mine");
  }
  // The variables come before the file, LPDEST before PRINTER.
  testing::UserDefault in_file(DefaultBy::lpoptions, "Lab");
  // All three defaults are set at once. PRINTER (Spare) beats the lpoptions file (Lab), and then
  // LPDEST (Mine) beats PRINTER.
  testing::UserDefault in_printer(DefaultBy::printer, "Spare");
  EXPECT_EQ(call(print_printers, "print_printers").value.as_array()[0].at("name"), "Spare");
  testing::UserDefault in_lpdest(DefaultBy::lpdest, "Mine");
  EXPECT_EQ(call(print_printers, "print_printers").value.as_array()[0].at("name"), "Mine");
}

TEST_F(PrintersFixture, StoppedOrRefusingPrinterIsOfflineAndTroubleIsAProblem) {
  // Spare is stopped with a reason message, Lab refuses jobs, and Desk gets a jam in its state
  // reasons. Each of these is a different way a printer can be troubled.
  ASSERT_EQ(cups.run("cupsdisable -r 'serviced' Spare"), 0);
  ASSERT_EQ(cups.run("cupsreject Lab"), 0);
  ASSERT_EQ(cups.run("lpadmin -p Desk -o printer-state-reasons=media-jam-error"), 0);
  auto out = call(print_printers, "print_printers");
  ASSERT_TRUE(out.ok) << out.error();
  const auto& list = out.value.as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].at("offline"), false);
  // The server's media-jam-error reason comes back as "paperJam".
  EXPECT_EQ(list[0].at("problem"), "paperJam");
  EXPECT_EQ(list[1].at("offline"), true);   // Lab: not accepting jobs
  EXPECT_EQ(list[2].at("offline"), true);   // Spare: stopped
  // The message given to cupsdisable does not become a problem.
  EXPECT_TRUE(list[2].at("problem").is_null());
}

TEST_F(PrintersFixture, HeldJobsWithTheirOwners) {
  const auto mine = hold("Desk", "Marks 7B");
  const auto theirs = hold("Desk", "Report", "bob");
  auto jobs = jobs_of("Desk");
  ASSERT_EQ(jobs.size(), 2u) << jobs;
  // The process's own held job is "paused" with 0 pages and a null owner. Only another user's job
  // carries an owner name.
  EXPECT_EQ(text(jobs[0]), R"({"id":)" + std::to_string(mine) +
                               R"(,"document":"Marks 7B","state":"paused","problem":null,"pages":0,"owner":null})");
  EXPECT_EQ(jobs[1].at("id"), theirs);
  EXPECT_EQ(jobs[1].at("owner"), "bob");

  // A name beyond ASCII: counted, listed and sorted after every ASCII name.
  ASSERT_EQ(cups.run("lpadmin -p 'Étage' -E -v file:///dev/null"), 0);
  // Étage is created after the earlier holds, so its count is checked separately from Desk's two.
  const auto upstairs = hold("Étage", "Upstairs");
  ASSERT_EQ(jobs_of("Étage").size(), 1u);
  EXPECT_EQ(jobs_of("Étage")[0].at("id"), upstairs);

  auto printers = call(print_printers, "print_printers");
  ASSERT_TRUE(printers.ok);
  const auto& list = printers.value.as_array();
  ASSERT_EQ(list.size(), 4u);
  // Desk counts both held jobs, whoever owns them.
  EXPECT_EQ(list[0].at("jobs"), 2);
  EXPECT_EQ(list[1].at("jobs"), 0);
  // With Mine absent here, Étage is the fourth printer. It sorts after Desk, Lab and Spare.
  EXPECT_EQ(list[3].at("name"), "Étage");
  EXPECT_EQ(list[3].at("jobs"), 1);
  EXPECT_TRUE(jobs_of("Lab").empty());
}

TEST_F(PrintersFixture, AnotherUsersJobsAsTheServerShowsThem) {
  const auto roots = hold("Desk", "Marks 7B");
  const auto bobs = hold("Desk", "Report", "bob");
  // Seen by bob, root's job is someone else's and the server keeps its name and user private.
  setenv("CUPS_USER", "bob", 1);
  auto jobs = jobs_of("Desk");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].at("id"), roots);
  // As bob, root's job comes back with an empty owner. bob's own job has a null owner and keeps
  // its title.
  EXPECT_EQ(jobs[0].at("owner"), "");
  EXPECT_EQ(jobs[1].at("id"), bobs);
  EXPECT_EQ(jobs[1].at("document"), "Report");
  EXPECT_TRUE(jobs[1].at("owner").is_null());
  // bob may cancel only his own.
  auto out = call(print_cancel, "print_cancel",
                  R"({"printer":"Desk","ids":[)" + std::to_string(roots) + "," + std::to_string(bobs) + "]}");
  ASSERT_TRUE(out.ok) << out.error();
  // Cancel answers the ids it did not cancel. Only root's job comes back, so bob's own job was
  // cancelled.
  EXPECT_EQ(text(out.value), "[" + std::to_string(roots) + "]");
}

TEST_F(PrintersFixture, CancelActsOnlyOnTheNamedPrintersJobs) {
  const auto a = hold("Desk", "a");
  const auto b = hold("Desk", "b");
  const auto elsewhere = hold("Spare", "c");
  auto out = call(print_cancel, "print_cancel",
                  R"({"printer":"Desk","ids":[)" + std::to_string(a) + "," + std::to_string(b) + "]}");
  ASSERT_TRUE(out.ok) << out.error();
  // An empty answer means every named job was cancelled, and the queue below confirms it.
  EXPECT_EQ(text(out.value), "[]");
  EXPECT_TRUE(jobs_of("Desk").empty());

  // An unknown id, and another printer's job, come back; that job stays.
  out = call(print_cancel, "print_cancel", R"({"printer":"Desk","ids":[9999,)" + std::to_string(elsewhere) + "]}");
  ASSERT_TRUE(out.ok) << out.error();
  // Both ids come back in the order given. Cancelling through Desk cannot reach Spare's job.
  EXPECT_EQ(text(out.value), "[9999," + std::to_string(elsewhere) + "]");
  EXPECT_EQ(jobs_of("Spare").size(), 1u);
}

TEST_F(PrintersFixture, RestartReleasesAHeldJob) {
  const auto held = hold("Lab", "Results");
  // Restart answers the ids it could not release: 4242 is unknown, and the held job is released.
  auto out = call(print_restart, "print_restart", R"({"printer":"Lab","ids":[)" + std::to_string(held) + ",4242]}");
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(text(out.value), "[4242]");
  // Released, it prints: the queue empties and the output arrives.
  for (int i = 0; i < 200 && !(jobs_of("Lab").empty() && std::filesystem::exists(cups.output("Lab"))); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(jobs_of("Lab").empty());
  EXPECT_TRUE(std::filesystem::exists(cups.output("Lab")));
}

TEST_F(PrintersFixture, QueueCommandsTakeTheExactListedName) {
  // A listed name with a percent sign is a queue like any other.
  ASSERT_EQ(cups.run("lpadmin -p 'Lab%2' -E -v file:///dev/null"), 0);
  auto printers = call(print_printers, "print_printers");
  ASSERT_TRUE(printers.ok) << printers.error();
  EXPECT_NE(text(printers.value).find(R"("name":"Lab%2")"), std::string::npos) << text(printers.value);
  // hold quotes the name for the shell, so the percent sign reaches lp unchanged.
  const auto percent = hold("Lab%2", "Percent");
  ASSERT_EQ(jobs_of("Lab%2").size(), 1u);
  EXPECT_EQ(jobs_of("Lab%2")[0].at("id"), percent);
  auto out = call(print_restart, "print_restart", R"({"printer":"Lab%2","ids":[)" + std::to_string(percent) + "]}");
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(text(out.value), "[]");

  // The server finds a queue whatever the case of the name; the commands don't.
  ASSERT_EQ(cups.run("lpadmin -p bravo -E -v file:///dev/null"), 0);
  const auto held = hold("bravo", "Lower case");
  const std::string ids = R"(,"ids":[)" + std::to_string(held) + "]}";
  // Listing under another case of the name finds nothing. The queue commands below likewise leave
  // the job alone and return its id.
  EXPECT_TRUE(jobs_of("BRAVO").empty());
  const std::pair<quillora::testing::Body, std::string> commands[] = {{print_cancel, "print_cancel"},
                                                                      {print_restart, "print_restart"}};
  for (const auto& [body, command] : commands) {
    out = call(body, command, R"({"printer":"BRAVO")" + ids);
    ASSERT_TRUE(out.ok) << out.error();
    EXPECT_EQ(text(out.value), "[" + std::to_string(held) + "]") << command;
  }
  auto jobs = jobs_of("bravo");
  ASSERT_EQ(jobs.size(), 1u);
  // The job is still "paused" after both BRAVO calls, so neither command touched it.
  EXPECT_EQ(jobs[0].at("state"), "paused");  // neither cancelled nor released
  // Only the exact listed name cancels it.
  out = call(print_cancel, "print_cancel", R"({"printer":"bravo")" + ids);
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(text(out.value), "[]");
}

TEST_F(PrintersFixture, UnknownOrEmptyPrinterHasNoQueue) {
  hold("Desk", "a");
  // An unknown name, an empty one and names with path separators all behave as queues with no
  // jobs. Every id given comes back, and Desk's job stays.
  for (const char* name : {"Office", "", "../jobs", "Desk/x"}) {
    EXPECT_TRUE(jobs_of(name).empty()) << name;
    auto out = call(print_cancel, "print_cancel", std::string(R"({"printer":")") + name + R"(","ids":[1,2]})");
    ASSERT_TRUE(out.ok) << out.error();
    EXPECT_EQ(text(out.value), "[1,2]") << name;
    out = call(print_restart, "print_restart", std::string(R"({"printer":")") + name + R"(","ids":[1]})");
    ASSERT_TRUE(out.ok) << out.error();
    EXPECT_EQ(text(out.value), "[1]") << name;
  }
  EXPECT_EQ(jobs_of("Desk").size(), 1u);
}

TEST_F(PrintersFixture, StoppedServer) {
  cups.stop();
  const auto started = std::chrono::steady_clock::now();
  // With the server stopped, the query must fail within 5 s rather than wait on the connection.
  auto jobs = call(print_jobs, "print_jobs", R"({"printer":"Desk"})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(jobs.ok);
  EXPECT_EQ(jobs.error(), "The print server didn't answer.");
  // A server that can't be asked is not a system without printers.
  auto printers = call(print_printers, "print_printers");
  // The printer list must report the same error rather than answer an empty list.
  ASSERT_FALSE(printers.ok) << text(printers.value);
  EXPECT_EQ(printers.error(), "The print server didn't answer.");
}

TEST_F(PrintersFixture, AServerWithoutPrintersListsNone) {
  // Removing every queue leaves a reachable server, which lists no printers and reports no error.
  for (const char* queue : {"Desk", "Spare", "Lab"}) ASSERT_EQ(cups.run(std::string("lpadmin -x ") + queue), 0);
  auto printers = call(print_printers, "print_printers");
  ASSERT_TRUE(printers.ok) << printers.error();
  EXPECT_EQ(text(printers.value), "[]");
}

// This runs without the fixture and its private server. Each command must give up within 5 s while
// the server named Silent is in place.
TEST(HungPrintServer, CommandsAnswerWithinTheirFrame) {
  testing::SilentServer server;

  auto started = std::chrono::steady_clock::now();
  auto jobs = run_body(print_jobs, make_call("print_jobs", R"({"printer":"Desk"})"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(jobs.ok);
  // The connection's own time-out may end the query before the frame does.
  EXPECT_TRUE(jobs.error() == "The printer's queue didn't answer." || jobs.error() == "The print server didn't answer.")
      << jobs.error();

  started = std::chrono::steady_clock::now();
  // The printer list allows only one error text, unlike the job query above.
  auto printers = run_body(print_printers, make_call("print_printers", "{}"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(printers.ok) << text(printers.value);
  EXPECT_EQ(printers.error(), "The print server didn't answer.");
}

}  // namespace
}  // namespace quillora::print
