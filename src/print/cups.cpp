#include "print/cups.hpp"

#include <algorithm>
#include <map>
#include <memory>

#include "print/cups_default.hpp"
#include "print/cups_session.hpp"
#include "shell/text.hpp"

namespace quillora::print::cups {
namespace {

using session::Answer;
using session::ask;
using session::Http;
using session::new_request;
using session::printer_uri;
using session::text;
using session::texts;

Http connect() { return session::connect(kIoTimeout); }

std::uint32_t count(int value) { return value < 0 ? 0 : static_cast<std::uint32_t>(value); }

// Calls `each` with the attributes of every group of the given tag, one group at a time.
template <class F>
void for_each_group(ipp_t* response, ipp_tag_t group, F each) {
  ipp_attribute_t* attr = ippFirstAttribute(response);
  while (attr) {
    while (attr && ippGetGroupTag(attr) != group) attr = ippNextAttribute(response);
    if (!attr) break;
    std::vector<ipp_attribute_t*> attrs;
    for (; attr && ippGetGroupTag(attr) == group && ippGetName(attr); attr = ippNextAttribute(response)) {
      attrs.push_back(attr);
    }
    each(attrs);
  }
}

struct Job {
  std::uint32_t id = 0;
  std::string name;
  int state = 0;
  std::vector<std::string> reasons;
  std::vector<std::string> printer_reasons;
  std::optional<std::string> user;
  std::uint32_t impressions = 0;
};

// The jobs of a printer: its active ones, or every one the server still knows.
struct Jobs {
  Answer answer = Answer::failed;
  std::vector<Job> jobs;
  std::string error;
};

Jobs get_jobs(http_t* http, const std::string& printer, bool all) {
  static const char* const kWanted[] = {"job-id",
                                        "job-name",
                                        "job-state",
                                        "job-state-reasons",
                                        "job-printer-state-reasons",
                                        "job-originating-user-name",
                                        "job-impressions",
                                        "job-printer-uri"};
  ipp_t* request = new_request(IPP_OP_GET_JOBS);
  const auto uri = printer_uri(printer);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, all ? "all" : "not-completed");
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  auto response = ask(http, request);
  Jobs out;
  out.answer = response.answer;
  out.error = std::move(response.error);
  if (response.answer != Answer::ok) return out;
  for_each_group(response.ipp.get(), IPP_TAG_JOB, [&](const std::vector<ipp_attribute_t*>& attrs) {
    Job job;
    std::string destination;
    for (auto* attr : attrs) {
      const std::string_view name = ippGetName(attr);
      if (name == "job-id") {
        job.id = count(ippGetInteger(attr, 0));
      } else if (name == "job-name") {
        job.name = text(attr);
      } else if (name == "job-state") {
        job.state = ippGetInteger(attr, 0);
      } else if (name == "job-state-reasons") {
        job.reasons = texts(attr);
      } else if (name == "job-printer-state-reasons") {
        job.printer_reasons = texts(attr);
      } else if (name == "job-originating-user-name") {
        job.user = text(attr);
      } else if (name == "job-impressions") {
        job.impressions = count(ippGetInteger(attr, 0));
      } else if (name == "job-printer-uri") {
        destination = session::name_in_uri(ippGetString(attr, 0, nullptr));
      }
    }
    // The server finds a printer whatever the case of its name; its jobs belong to the name
    // asked for only when the two are the same byte for byte.
    if (job.id != 0 && destination == printer) out.jobs.push_back(std::move(job));
  });
  return out;
}

// The number of active jobs of each destination, by name.
std::map<std::string, std::uint32_t> active_jobs_by_printer(http_t* http) {
  ipp_t* request = new_request(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-printer-uri");
  auto response = ask(http, request);
  std::map<std::string, std::uint32_t> counts;
  if (response.answer != Answer::ok) return counts;
  for_each_group(response.ipp.get(), IPP_TAG_JOB, [&](const std::vector<ipp_attribute_t*>& attrs) {
    for (auto* attr : attrs) {
      if (std::string_view(ippGetName(attr)) != "job-printer-uri") continue;
      auto name = session::name_in_uri(ippGetString(attr, 0, nullptr));
      if (!name.empty()) ++counts[std::move(name)];
    }
  });
  return counts;
}

bool has(const std::vector<std::string>& reasons, std::string_view reason) {
  return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

enum class Level { report, warning, error };

// A reason keyword without its level suffix; a keyword without a suffix is an error.
std::pair<std::string_view, Level> split_level(std::string_view reason) {
  auto ends_with = [&](std::string_view suffix) {
    return reason.size() > suffix.size() && reason.substr(reason.size() - suffix.size()) == suffix;
  };
  if (ends_with("-report")) return {reason.substr(0, reason.size() - 7), Level::report};
  if (ends_with("-warning")) return {reason.substr(0, reason.size() - 8), Level::warning};
  if (ends_with("-error")) return {reason.substr(0, reason.size() - 6), Level::error};
  return {reason, Level::error};
}

// Reasons that tell the queue's own state (stopped by its administrator, shutting down,
// connecting), not trouble.
bool is_queue_state(std::string_view base) {
  static constexpr std::string_view kStates[] = {"none", "paused", "moving-to-paused", "shutdown", "stopping",
                                                 "connecting-to-device"};
  if (std::find(std::begin(kStates), std::end(kStates), base) != std::end(kStates)) return true;
  return base.starts_with("cups-");
}

// Applies `act` to each of the listed ids once; answers the ids for which it failed or which
// the queue doesn't list, in the order given.
template <class F>
std::vector<std::uint32_t> act_on(const std::vector<std::uint32_t>& ids, const std::map<std::uint32_t, int>& listed,
                                  F act) {
  std::map<std::uint32_t, bool> done;
  std::vector<std::uint32_t> left;
  for (auto id : ids) {
    auto seen = done.find(id);
    if (seen == done.end()) {
      auto state = listed.find(id);
      seen = done.emplace(id, state != listed.end() && act(id, state->second)).first;
    }
    if (!seen->second) left.push_back(id);
  }
  return left;
}

// Answers whether the server did it; `gone` is set when the server stopped answering.
bool job_request(http_t* http, ipp_op_t op, const std::string& printer, std::uint32_t id, bool& gone) {
  auto response = ask(http, session::job_request(op, printer_uri(printer), id));
  if (response.answer == Answer::failed && response.error == kServerDown) gone = true;
  return response.answer == Answer::ok;
}

// The operation that cancels or restarts a job in the given state; none when it can't be.
using Operation = std::optional<ipp_op_t> (*)(int job_state);

Result<std::vector<std::uint32_t>> act_on_queue(const std::string& printer, const std::vector<std::uint32_t>& ids,
                                                bool all_jobs, Operation operation) {
  if (!is_queue_name(printer)) return ids;
  auto http = connect();
  if (!http) return fail(kServerDown);
  auto listing = get_jobs(http.get(), printer, all_jobs);
  if (listing.answer == Answer::not_found) return ids;
  if (listing.answer == Answer::failed) return fail(listing.error);
  std::map<std::uint32_t, int> listed;
  for (const auto& job : listing.jobs) listed.emplace(job.id, job.state);
  // Once the server stops answering, the rest are not asked for: each would wait out its own
  // time-out.
  bool gone = false;
  return act_on(ids, listed, [&](std::uint32_t id, int state) {
    const auto op = operation(state);
    return op && !gone && job_request(http.get(), *op, printer, id, gone);
  });
}

}  // namespace

bool is_queue_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '#' || c == '?' || c == '\\') return false;
  }
  return true;
}

std::optional<Problem> problem_of(const std::vector<std::string>& reasons) {
  std::optional<Problem> found;
  auto note = [&](Problem p) {
    if (!found || static_cast<int>(p) < static_cast<int>(*found)) found = p;
  };
  for (const auto& reason : reasons) {
    const auto [base, level] = split_level(reason);
    if (level == Level::report) continue;
    if (base == "media-jam") {
      note(Problem::paperJam);
    } else if (base == "media-empty" || base == "media-needed") {
      note(Problem::paperOut);
    } else if (level == Level::error && !is_queue_state(base)) {
      note(Problem::attention);
    }
  }
  return found;
}

JobState state_of(int job_state, const std::vector<std::string>& reasons) {
  if (has(reasons, "job-incoming")) return JobState::sending;
  if ((job_state == IPP_JSTATE_PROCESSING || job_state == IPP_JSTATE_STOPPED) &&
      has(reasons, "processing-to-stop-point")) {
    return JobState::cancelling;
  }
  switch (job_state) {
    case IPP_JSTATE_HELD: return JobState::paused;
    case IPP_JSTATE_PROCESSING: return JobState::printing;
    case IPP_JSTATE_STOPPED: return JobState::paused;
    default: return JobState::waiting;
  }
}

bool is_software(std::string_view device_uri) {
  const auto colon = device_uri.find(':');
  if (colon == std::string_view::npos) return false;
  const auto scheme = device_uri.substr(0, colon);
  return scheme == "file" || scheme == "cups-pdf";
}

Result<std::vector<Printer>> printers() {
  auto http = connect();
  if (!http) return fail(kServerDown);

  // 1. Every printer and class of the server (a server without any has none to list).
  static const char* const kWanted[] = {"printer-name", "printer-state", "printer-state-reasons",
                                        "printer-is-accepting-jobs", "device-uri"};
  ipp_t* request = new_request(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  auto response = ask(http.get(), request);
  if (response.answer == Answer::not_found) return std::vector<Printer>{};
  if (response.answer == Answer::failed) return fail(std::move(response.error));

  // 2. The default that a print without a printer goes to.
  auto default_name = default_destination(http.get());
  if (!default_name) return default_name.failure();

  // 3. One record each.
  std::vector<Printer> out;
  std::vector<std::string> raw_names;
  for_each_group(response.ipp.get(), IPP_TAG_PRINTER, [&](const std::vector<ipp_attribute_t*>& attrs) {
    std::optional<std::string> raw_name;
    Printer printer;
    bool accepting = true;
    int state = IPP_PSTATE_IDLE;
    for (auto* attr : attrs) {
      const std::string_view name = ippGetName(attr);
      if (name == "printer-name") {
        if (const char* s = ippGetString(attr, 0, nullptr)) raw_name = s;
      } else if (name == "printer-state") {
        state = ippGetInteger(attr, 0);
      } else if (name == "printer-state-reasons") {
        printer.problem = problem_of(texts(attr));
      } else if (name == "printer-is-accepting-jobs") {
        accepting = ippGetBoolean(attr, 0) != 0;
      } else if (name == "device-uri") {
        printer.software = is_software(text(attr));
      }
    }
    if (!raw_name) return;
    // The default is compared byte for byte with the server's own name.
    printer.default_ = *default_name && **default_name == *raw_name;
    printer.name = shell::lossy_utf8(*raw_name);
    printer.offline = state == IPP_PSTATE_STOPPED || !accepting;
    out.push_back(std::move(printer));
    raw_names.push_back(std::move(*raw_name));
  });

  // 4. queued-job-count can be stale: count the active jobs themselves, all printers' at once.
  const auto counts = active_jobs_by_printer(http.get());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (auto found = counts.find(raw_names[i]); found != counts.end()) out[i].jobs = found->second;
  }
  return out;
}

Result<bool> has_destination(const std::string& name) {
  if (!is_queue_name(name)) return false;
  auto http = connect();
  if (!http) return fail(kServerDown);
  ipp_t* request = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES);
  const auto uri = printer_uri(name);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  auto response = ask(http.get(), request);
  if (response.answer == Answer::not_found) return false;
  if (response.answer == Answer::failed) return fail(std::move(response.error));
  // The server matches names without regard to case; the job's name must match exactly.
  auto* attr = ippFindAttribute(response.ipp.get(), "printer-name", IPP_TAG_NAME);
  const char* found = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return found && name == found;
}

Result<std::vector<QueuedJob>> jobs(const std::string& printer) {
  if (!is_queue_name(printer)) return std::vector<QueuedJob>{};
  auto http = connect();
  if (!http) return fail(kServerDown);
  auto listing = get_jobs(http.get(), printer, false);
  if (listing.answer == Answer::not_found) return std::vector<QueuedJob>{};
  if (listing.answer == Answer::failed) return fail(listing.error);
  const std::string me = cupsUser();
  std::vector<QueuedJob> out;
  out.reserve(listing.jobs.size());
  for (auto& job : listing.jobs) {
    QueuedJob entry;
    entry.id = job.id;
    entry.document = std::move(job.name);
    entry.state = state_of(job.state, job.reasons);
    entry.problem = problem_of(job.printer_reasons);
    entry.pages = job.impressions;
    // A job whose user the server keeps private is someone else's, with no name to show.
    if (!job.user || *job.user != me) entry.owner = job.user.value_or("");
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::vector<std::uint32_t>> cancel(const std::string& printer, const std::vector<std::uint32_t>& ids) {
  return act_on_queue(printer, ids, false, [](int) -> std::optional<ipp_op_t> { return IPP_OP_CANCEL_JOB; });
}

Result<std::vector<std::uint32_t>> restart(const std::string& printer, const std::vector<std::uint32_t>& ids) {
  // A held job is released; a stopped or ended one printed again.
  return act_on_queue(printer, ids, true, [](int state) -> std::optional<ipp_op_t> {
    if (state == IPP_JSTATE_HELD) return IPP_OP_RELEASE_JOB;
    if (state >= IPP_JSTATE_STOPPED) return IPP_OP_RESTART_JOB;
    return std::nullopt;
  });
}

}  // namespace quillora::print::cups
