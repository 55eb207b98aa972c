/*
 * Tests the scanner probe from its JSON record down to real TCP connects on the loopback network.
 * The address checks cover three things: Unicode white space is trimmed, an empty or inner-spaced
 * address fails before any lookup, and a name goes untouched to the injected resolver. For the
 * connect tests, probe_target binds listeners for the five probe ports on one free 127.0.0.x
 * address, each set to accept, refuse or swallow. run_probe then blocks on the asynchronous probe
 * and compares the open ports it reports. The probe_target result must outlive the probe, since
 * the listeners close with its sockets vector.
 */
#include "folder/probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "folder/commands.hpp"
#include "support/calls.hpp"
#include "support/listener.hpp"

namespace quillora::folder {
namespace {

using namespace std::chrono_literals;
using testing::Listener;

// What each probe port of the test address does.
enum class Port { accepts, refuses, swallows };

// Sockets on all five probe ports of one loopback address 127.0.0.x that nothing else uses.
struct ProbeTarget {
  std::string address;
  // Only bound sockets are pushed, in the order of kProbePorts; a refusing port still gets one,
  // which presumably holds the port without listening.
  std::vector<std::unique_ptr<Listener>> sockets;
};

// The target, or nothing with the reason in `why`.
std::optional<ProbeTarget> probe_target(const std::array<Port, 5>& ports, std::string& why) {
  // The start depends on the process id so that parallel test processes tend to try different
  // addresses; for example pid 1234 starts at 44 and tries 44, 51, …, 247, thirty addresses in
  // all.
  for (int host = 10 + ::getpid() % 100; host < 250; host += 7) {
    ProbeTarget target{"127.0.0." + std::to_string(host), {}};
    bool taken = false;
    for (std::size_t i = 0; i < ports.size() && !taken; ++i) {
      const bool listening = ports[i] != Port::refuses;
      // A swallowing port passes 0 as the last argument and every other port passes 16.
      auto socket = std::make_unique<Listener>(target.address, kProbePorts[i], listening, ports[i] == Port::swallows ? 0 : 16);
      if (!socket->ok()) {
        if (socket->error() == EACCES) {
          why = "binding the probe ports 80, 443 and 631 needs root; run the probe tests as root";
          return std::nullopt;
        }
        // Leaving the loop through `taken` drops this address; the sockets already bound here are
        // released when `target` is rebuilt on the next pass.
        taken = true;  // in use on this address (or on every address): try another
        continue;
      }
      // A swallowing port is only useful once fill_backlog succeeds, so failing that makes the
      // whole target unusable rather than trying another address.
      if (ports[i] == Port::swallows && !socket->fill_backlog()) {
        why = "the listen backlog never filled";
        return std::nullopt;
      }
      target.sockets.push_back(std::move(socket));
    }
    // Reached only when all five ports bound, so every returned target holds five sockets.
    if (!taken) return target;
  }
  why = "every loopback address has a probe port in use";
  return std::nullopt;
}

// The default per-port limit of 2 s keeps tests that never hit a silent port fast.
Result<Probe> run_probe(std::string host, shell::Duration per_port = 2s,
                        shell::tcp::Lookup lookup = shell::tcp::system_lookup) {
  return shell::block_on(probe(std::move(host), per_port, std::move(lookup)));
}

TEST(ProbeRecord, WritesOnlyTheOpenPorts) {
  EXPECT_EQ(boost::json::serialize(to_json(Probe{{80, 631}})), R"({"open":[80,631]})");
  EXPECT_EQ(boost::json::serialize(to_json(Probe{})), R"({"open":[]})");
}

TEST(ProbeAddress, UnicodeWhiteSpaceIsTrimmedFromBothEnds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  192.168.1.40  ", "192.168.1.40"},
      {"\t\n\v\f\r host \r\n", "host"},
      {"\xE3\x80\x80scanner\xE3\x80\x80", "scanner"},           // U+3000
      {"\xC2\x85\xC2\xA0x\xE2\x80\xA8\xE2\x80\xAF", "x"},      // U+0085, U+00A0, U+2028, U+202F
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8Ax\xE2\x81\x9F", "x"},  // U+1680, U+2000, U+200A, U+205F
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                      // U+200B is no white space
      {"a b", "a b"},
      {" \xFF ", "\xFF"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(ProbeAddress, EmptyOrSpacedAddressesFailBeforeAnyConnection) {
  auto asked = std::make_shared<int>(0);
  const shell::tcp::Lookup counting = [asked](const std::string&) -> Result<std::vector<shell::tcp::Address>> {
    ++*asked;
    return std::vector<shell::tcp::Address>{};
  };
  // Each host is either white space only or has white space (space, newline, tab, U+00A0) between
  // its characters, and each must give the same sentence.
  for (const std::string host : {"", "  ", "\xE3\x80\x80", "192.168. 1.40", "a\nb", "a\xC2\xA0" "b", " 10.0.0.1\t10.0.0.2 "}) {
    auto answer = run_probe(host, 2s, counting);
    ASSERT_FALSE(answer) << host;
    EXPECT_EQ(answer.error(), "Type the scanner's address, like 192.168.1.40.");
  }
  // A zero count proves that no case reached the lookup.
  EXPECT_EQ(*asked, 0);
}

TEST(ProbeAddress, NamesGoWholeToTheResolverForEveryPort) {
  auto asked = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  const shell::tcp::Lookup recording = [asked, mutex](const std::string& host) -> Result<std::vector<shell::tcp::Address>> {
    std::lock_guard lock(*mutex);
    asked->push_back(host);
    return fail("unknown");
  };
  struct Case {
    std::string typed, looked_up;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080"},
      {"[::1]", "[::1]"},
      {" scanner.local\n", "scanner.local"},
  };
  for (const auto& c : cases) {
    asked->clear();
    auto answer = run_probe(c.typed, 2s, recording);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->open.empty());
    // One lookup per port, each with the trimmed name; a failing lookup leaves every port closed,
    // but the probe itself still succeeds.
    EXPECT_EQ(*asked, std::vector<std::string>(5, c.looked_up)) << c.typed;
  }
  // Literal addresses never reach the resolver.
  asked->clear();
  // Both literals must succeed without a single resolver call, so the records stay empty.
  ASSERT_TRUE(run_probe("127.0.0.1", 2s, recording));
  ASSERT_TRUE(run_probe("::1", 2s, recording));
  EXPECT_TRUE(asked->empty());
}

TEST(ScannerProbe, ReadsHostAsText) {
  const auto missing = testing::run_body(scanner_probe, testing::make_call("scanner_probe", "{}"));
  EXPECT_EQ(missing.error(), "invalid args `host` for command `scanner_probe`: command scanner_probe missing required key host");
  const auto spaced = testing::run_body(scanner_probe, testing::make_call("scanner_probe", R"({"host":"192.168. 1.40"})"));
  EXPECT_EQ(spaced.error(), "Type the scanner's address, like 192.168.1.40.");
}

TEST(ScannerProbe, DeviceAcceptingEverywhereAnswersAllFiveInOrder) {
  std::string why;
  auto target = probe_target({Port::accepts, Port::accepts, Port::accepts, Port::accepts, Port::accepts}, why);
  if (!target) GTEST_SKIP() << why;
  // The host is padded with U+3000, a space and CRLF, which the command must trim before probing.
  const std::string args = boost::json::serialize(boost::json::object{{"host", "\xE3\x80\x80 " + target->address + "\r\n"}});
  const auto outcome = testing::run_body(scanner_probe, testing::make_call("scanner_probe", args));
  ASSERT_TRUE(outcome.ok) << outcome.error();
  EXPECT_EQ(testing::text(outcome.value), R"({"open":[80,443,631,8080,9100]})");
  for (const auto& socket : target->sockets) {
    const auto received = socket->accept_one();
    // The test expects each listener to have accepted exactly one connection, closed by the probe
    // without sending any bytes.
    EXPECT_TRUE(received.accepted && received.closed) << socket->port();
    EXPECT_EQ(received.bytes, "") << socket->port();
  }
}

TEST(ScannerProbe, NothingListeningAnswersNoPort) {
  std::string why;
  auto target = probe_target({Port::refuses, Port::refuses, Port::refuses, Port::refuses, Port::refuses}, why);
  if (!target) GTEST_SKIP() << why;
  auto answer = run_probe(target->address);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Probe{});
}

TEST(ScannerProbe, PortThatSwallowsConnectionsWaitsItsLimit) {
  std::string why;
  auto target = probe_target({Port::accepts, Port::refuses, Port::swallows, Port::accepts, Port::accepts}, why);
  if (!target) GTEST_SKIP() << why;
  const auto started = std::chrono::steady_clock::now();
  auto answer = run_probe(target->address, 400ms);
  ASSERT_TRUE(answer) << answer.error();
  // Ports at indices 0, 3 and 4 accept, so the expected list matches the order shown in the
  // all-accepting test.
  EXPECT_EQ(answer->open, (std::vector<std::uint16_t>{80, 8080, 9100}));
  // The swallowing port alone should hold the probe for at least its whole 400 ms limit.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}

}  // namespace
}  // namespace quillora::folder
