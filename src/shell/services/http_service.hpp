#pragma once
// The HTTP service: requests that the page makes through the host.
//
//   fetch {clientConfig:{method,url,headers:[[name,value]…],data:<Base64|null>}} → request id
//   fetch_send {rid}        → {status,statusText,headers,url,rid} once the head arrived
//   fetch_read_body {rid}   → {data:<Base64 chunk>,done:false} … {data:"",done:true}
//   fetch_cancel {rid}      → null; the request stops
//   fetch_cancel_body {rid} → null; the body is not read further
//
// Every address (the first and each redirect target) must lie inside the call's scope.
//
// Limits: a request ends when nothing moves for kPageStallLimit, and the body waits for the
// page: no more than kMaxQueuedBody bytes (and one chunk) are held for a page that hasn't read
// them; once that much waits, the transfer pauses, and if the page takes nothing for the stall
// limit the body ends with kPageStoppedReading.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "shell/service.hpp"
#include "shell/services/http_client.hpp"

namespace quillora::shell {

// The job service may take a while to answer a request that starts work: a request of the page
// ends only after five minutes in which nothing arrives, as long as a browser waits.
inline constexpr std::chrono::seconds kPageStallLimit{300};
// Read-ahead for a page that reads a body chunk by chunk.
inline constexpr std::size_t kMaxQueuedBody = std::size_t{1} << 20;
inline constexpr const char* kPageStoppedReading = "The page stopped reading the answer, so the request ended.";

struct PageRequestLimits {
  std::chrono::seconds stall = kPageStallLimit;
  std::size_t max_queued_body = kMaxQueuedBody;
};

class HttpService : public Service {
 public:
  // Whether an address lies inside a call's scopes.
  using InScope = std::function<bool(const std::vector<Scope>&, const std::string&)>;
  // `base` carries options for every request (a test's own trusted certificate, say); its
  // stall limit is replaced by the one of `limits`.
  explicit HttpService(InScope in_scope, HttpOptions base = {}, PageRequestLimits limits = {});
  ~HttpService() override;
  std::string_view name() const override { return "http"; }
  bool handle(ServiceCall call) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillora::shell
