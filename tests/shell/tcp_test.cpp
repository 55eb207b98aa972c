/*
 * Tests tcp::connect, run to completion with block_on, against plain POSIX loopback listeners.
 * They check that a connection opens and then closes without sending a byte. Host text is used
 * either as a literal address or as a whole name for the resolver. Refused, unanswered and failed
 * attempts give no socket, and the time limit covers the lookup as well as the connect. Injected
 * tcp::Lookup functions stand in for the system resolver: they answer a fixed list, record the
 * names asked, fail, or hang.
 */
#include "shell/tcp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "support/listener.hpp"

namespace quillora::shell {
namespace {

using namespace std::chrono_literals;
using testing::Listener;

// True when a socket came back; the socket is dropped at once, which closes the connection.
bool connects(const std::string& host, std::uint16_t port, Duration limit = 2s,
              tcp::Lookup lookup = tcp::system_lookup) {
  auto socket = block_on(tcp::connect(host, port, limit, std::move(lookup)));
  return socket.has_value();
}

TEST(TcpConnect, ConnectsAndClosesWithoutSendingAByte) {
  for (const std::string address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    Listener listener(address, 0);
    ASSERT_TRUE(listener.ok()) << std::strerror(listener.error());
    {
      auto socket = block_on(tcp::connect(address, listener.port(), 2s));
      ASSERT_TRUE(socket.has_value());
      EXPECT_TRUE(socket->is_open());
    }
    const auto received = listener.accept_one();
    EXPECT_TRUE(received.accepted);
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes, "");
  }
}

TEST(TcpConnect, AddressTextIsNeverSplitOrUnbracketed) {
  Listener v4("127.0.0.1", 0);
  ASSERT_TRUE(v4.ok());
  // The IPv6 listener takes the same port number, so both "::1" and a "localhost" that resolves to
  // either family reach a listener on v4.port().
  Listener v6("::1", v4.port());
  ASSERT_TRUE(v6.ok());
  const std::string port = std::to_string(v4.port());
  struct Case {
    std::string host;
    bool open;
  };
  // The NUL case gives its length, 15, explicitly so that the bytes after the NUL stay in the host
  // text.
  const Case cases[] = {
      {"127.0.0.1", true},
      {"::1", true},
      {"localhost", true},              // through the system's resolver
      {"127.0.0.1:" + port, false},     // a name, not an address and a port
      {"[::1]", false},                 // a name, not a bracketed address
      {"[::1]:" + port, false},
      {std::string("127.0.0.1\0.evil", 15), false},  // never cut at the NUL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(connects(c.host, v4.port()), c.open);
  }
}

TEST(TcpConnect, RefusedPortAnswersNothing) {
  // Bound but not listening, the port refuses connections at once instead of timing out.
  Listener closed("127.0.0.1", 0, /*listening=*/false);
  ASSERT_TRUE(closed.ok());
  EXPECT_FALSE(connects("127.0.0.1", closed.port()));
}

TEST(TcpConnect, UnansweredConnectionWaitsItsLimit) {
  // With backlog 0 and the backlog filled, new connection requests get no answer, so the connect
  // can only end by its limit.
  Listener swallowing("127.0.0.1", 0, /*listening=*/true, /*backlog=*/0);
  ASSERT_TRUE(swallowing.ok());
  ASSERT_TRUE(swallowing.fill_backlog()) << "the listen backlog never filled";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(connects("127.0.0.1", swallowing.port(), 300ms));
  // Shows the attempt waited out its 300ms rather than failing early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

// A resolver that answers a fixed list and records the names it was given.
struct ScriptedLookup {
  std::vector<tcp::Address> answer;
  // Shared so that every copy of the lambda from function() records into the same list the test
  // reads; the mutex guards pushes from the lookup's thread.
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  tcp::Lookup function() const {
    return [answer = answer, asked = asked, mutex = mutex](const std::string& host) -> Result<std::vector<tcp::Address>> {
      std::lock_guard lock(*mutex);
      asked->push_back(host);
      return answer;
    };
  }
};

TEST(TcpConnect, ResolvedAddressesAreTriedInOrderUntilOneConnects) {
  // The two listeners share one port on different loopback addresses, so the first resolved
  // address is refused and the connect must go on to the second.
  Listener refusing("127.0.0.2", 0, /*listening=*/false);
  ASSERT_TRUE(refusing.ok());
  Listener accepting("127.0.0.3", refusing.port());
  ASSERT_TRUE(accepting.ok()) << std::strerror(accepting.error());
  ScriptedLookup lookup;
  lookup.answer = {boost::asio::ip::make_address("127.0.0.2"), boost::asio::ip::make_address("127.0.0.3")};
  EXPECT_TRUE(connects("scanner.example", refusing.port(), 2s, lookup.function()));
  // The name was asked exactly once.
  EXPECT_EQ(*lookup.asked, std::vector<std::string>{"scanner.example"});
  EXPECT_TRUE(accepting.accept_one().accepted);

  // A literal address never reaches the resolver.
  EXPECT_TRUE(connects("127.0.0.3", refusing.port(), 2s, lookup.function()));
  // Still one: connecting to the literal did not call the lookup.
  EXPECT_EQ(lookup.asked->size(), 1u);
}

TEST(TcpConnect, FailedLookupAnswersNothing) {
  const tcp::Lookup failing = [](const std::string&) -> Result<std::vector<tcp::Address>> {
    return fail("no such host");
  };
  EXPECT_FALSE(connects("nowhere", 80, 2s, failing));
  EXPECT_FALSE(connects("nowhere", 80, 2s, ScriptedLookup{}.function()));  // no address at all
}

TEST(TcpConnect, LimitCoversALookupThatHangs) {
  Listener accepting("127.0.0.1", 0);
  ASSERT_TRUE(accepting.ok());
  // The test holds release and the lookup blocks on its shared future; finished tells the test
  // when the lookup has returned.
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  const tcp::Lookup hanging = [released, finished](const std::string&) -> Result<std::vector<tcp::Address>> {
    released.wait();
    finished->set_value();
    return std::vector<tcp::Address>{boost::asio::ip::make_address("127.0.0.1")};
  };
  // The attempt ends while the lookup still blocks its worker thread.
  EXPECT_FALSE(connects("slow.example", accepting.port(), 100ms, hanging));
  auto done = finished->get_future();
  release->set_value();
  done.wait();  // its late answer is dropped: nothing connects
  EXPECT_FALSE(accepting.accept_one(200).accepted);
}

}  // namespace
}  // namespace quillora::shell
