/*
 * Opens TCP connections within one time limit. connect wraps attempt in with_timeout. attempt
 * resolves the host, through literal_address or else the given Lookup run as a blocking job, then
 * tries each address in order. system_lookup is a Lookup built on getaddrinfo; an empty or failed
 * lookup leaves connect with no socket.
 */
#include "shell/tcp.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <memory>

namespace quillora::shell::tcp {

namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Everything of one connection under the caller's limit: the lookup, then each address.
Task<std::optional<Socket>> attempt(std::string host, std::uint16_t port, Lookup lookup) {
  std::vector<Address> addresses;
  if (auto literal = literal_address(host)) {
    addresses.push_back(*literal);
  } else {
    // The job captures copies of the host and the lookup, so it refers to nothing in this
    // coroutine's frame.
    auto job = [host, lookup] { return lookup(host); };
    auto pending = spawn_blocking(std::move(job));
    auto found = co_await std::move(pending);
    // Either the job gave no answer or the lookup itself failed, and both end without a socket.
    if (!found || !*found) co_return std::nullopt;
    addresses = std::move(**found);
  }
  const auto executor = co_await boost::asio::this_coro::executor;
  for (const auto& address : addresses) {
    Socket socket(executor);
    const boost::asio::ip::tcp::endpoint endpoint(address, port);
    auto [error] = co_await socket.async_connect(endpoint, boost::asio::as_tuple(boost::asio::use_awaitable));
    // The first address that connects wins; any other connect error falls through to the next
    // address.
    if (!error) co_return std::optional<Socket>(std::move(socket));
    if (error == boost::asio::error::operation_aborted) co_return std::nullopt;  // the limit passed
  }
  co_return std::nullopt;
}

}  // namespace

Result<std::vector<Address>> system_lookup(const std::string& host) {
  // A text with a NUL byte inside would reach the resolver cut short, as another name.
  if (has_nul(host)) return fail("The host name holds a NUL character.");
  // AF_UNSPEC asks for IPv4 and IPv6 alike, and SOCK_STREAM keeps one entry per address rather
  // than one per socket type.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) return fail(::gai_strerror(status));
  // Frees the list on every return below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  std::vector<Address> addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    // Entries of other families, or with an address shorter than the family's struct, are skipped;
    // the address is copied into a local struct instead of being read through a cast pointer.
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in{};
      std::memcpy(&in, entry->ai_addr, sizeof in);
      // s_addr is in network byte order, and address_v4 takes host order.
      addresses.emplace_back(boost::asio::ip::address_v4(ntohl(in.sin_addr.s_addr)));
    } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, entry->ai_addr, sizeof in6);
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
      // The scope id is kept so that a link-local address stays tied to its interface.
      addresses.emplace_back(boost::asio::ip::address_v6(bytes, in6.sin6_scope_id));
    }
  }
  return addresses;
}

std::optional<Address> literal_address(const std::string& host) {
  if (has_nul(host)) return std::nullopt;
  in_addr v4{};
  // inet_pton accepts only the four-part dotted-decimal form, so shorthand such as "127.1" goes to
  // the resolver.
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return Address(boost::asio::ip::address_v4(ntohl(v4.s_addr)));
  }
  // inet_pton takes neither brackets nor a zone suffix, so both go to the resolver.
  boost::asio::ip::address_v6::bytes_type v6{};
  if (::inet_pton(AF_INET6, host.c_str(), v6.data()) == 1) {
    return Address(boost::asio::ip::address_v6(v6));
  }
  return std::nullopt;
}

Task<std::optional<Socket>> connect(std::string host, std::uint16_t port, Duration limit, Lookup lookup) {
  auto task = attempt(std::move(host), port, std::move(lookup));
  auto timed = with_timeout(std::move(task), limit);
  auto outcome = co_await std::move(timed);
  // No outcome, or an attempt that found no socket, both yield nullopt.
  if (!outcome) co_return std::nullopt;
  co_return std::move(*outcome);
}

}  // namespace quillora::shell::tcp
