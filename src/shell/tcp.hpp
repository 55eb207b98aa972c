#pragma once
// Opening a TCP connection under a time limit.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "shell/task.hpp"

namespace quillora::shell::tcp {

using Socket = boost::asio::ip::tcp::socket;
using Address = boost::asio::ip::address;

// Asks the name resolver for the addresses of a host name, in the resolver's order. Blocking.
using Lookup = std::function<Result<std::vector<Address>>(const std::string& host)>;

// The system's resolver (getaddrinfo), stream sockets of any address family.
Result<std::vector<Address>> system_lookup(const std::string& host);

// The address when `host` is written as a literal IPv4 address (dotted decimal) or a literal
// IPv6 address without brackets; nothing otherwise.
std::optional<Address> literal_address(const std::string& host);

// Opens a connection to `host` and `port`. A literal address is used as it is; any other text
// goes whole (never split at a colon, never unbracketed) to `lookup` on the blocking pool, and
// the addresses it answers are tried one after the other until one connects. `limit` covers
// everything: the lookup and every attempt. Nothing when no connection was made in time; a
// lookup still running then ends on its worker thread and its answer is dropped.
Task<std::optional<Socket>> connect(std::string host, std::uint16_t port, Duration limit,
                                    Lookup lookup = system_lookup);

}  // namespace quillora::shell::tcp
