#pragma once
// What the private print server holds: its jobs as it lists them over IPP, asked afresh on a
// connection of the test's own.

#include <cups/cups.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::print::testing {

struct ServerJob {
  std::uint32_t id = 0;
  std::string name;
  std::string printer;  // the destination's name as the server has it
  int copies = 0;       // 0: not given
  int state = 0;
  std::string media;
};

// Every job the server knows (finished ones too), oldest first.
inline std::vector<ServerJob> server_jobs() {
  cupsSetServer(nullptr);  // CUPS_SERVER may name another server than at the last call
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  std::vector<ServerJob> jobs;
  if (!http) return jobs;
  static const char* const kWanted[] = {"job-id", "job-name", "job-printer-uri", "copies", "job-state", "media"};
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 6, nullptr, kWanted);
  ipp_t* response = cupsDoRequest(http, request, "/");
  bool in_job = false;  // the attribute belongs to the job last added
  for (ipp_attribute_t* attr = response ? ippFirstAttribute(response) : nullptr; attr;
       attr = ippNextAttribute(response)) {
    if (ippGetGroupTag(attr) != IPP_TAG_JOB || !ippGetName(attr)) {
      in_job = false;  // another group, or the separator between two jobs
      continue;
    }
    if (!in_job) jobs.emplace_back();
    in_job = true;
    const std::string_view name = ippGetName(attr);
    auto& job = jobs.back();
    if (name == "job-id") job.id = static_cast<std::uint32_t>(ippGetInteger(attr, 0));
    if (name == "job-name") job.name = ippGetString(attr, 0, nullptr);
    if (name == "copies") job.copies = ippGetInteger(attr, 0);
    if (name == "job-state") job.state = ippGetInteger(attr, 0);
    if (name == "media") job.media = ippGetString(attr, 0, nullptr);
    if (name == "job-printer-uri") {
      char scheme[32], user[64], host[256], resource[1024];
      int port = 0;
      httpSeparateURI(HTTP_URI_CODING_ALL, ippGetString(attr, 0, nullptr), scheme, sizeof scheme, user, sizeof user,
                      host, sizeof host, &port, resource, sizeof resource);
      const std::string_view path = resource;
      job.printer = std::string(path.substr(path.rfind('/') + 1));
    }
  }
  ippDelete(response);
  httpClose(http);
  return jobs;
}

// The server's jobs of that name.
inline std::vector<ServerJob> server_jobs_named(const std::string& name) {
  std::vector<ServerJob> out;
  for (auto& job : server_jobs()) {
    if (job.name == name) out.push_back(job);
  }
  return out;
}

}  // namespace quillora::print::testing
