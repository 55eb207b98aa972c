#pragma once
// The coroutine type of command tasks.

#include <boost/asio/awaitable.hpp>

namespace quillora::shell {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace quillora::shell
