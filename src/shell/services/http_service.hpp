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

#include <functional>
#include <memory>

#include "shell/service.hpp"
#include "shell/services/http_client.hpp"

namespace quillora::shell {

class HttpService : public Service {
 public:
  // Whether an address lies inside a call's scopes.
  using InScope = std::function<bool(const std::vector<Scope>&, const std::string&)>;
  // `base` carries options for every request (a test's own trusted certificate, say).
  explicit HttpService(InScope in_scope, HttpOptions base = {});
  ~HttpService() override;
  std::string_view name() const override { return "http"; }
  bool handle(ServiceCall call) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillora::shell
