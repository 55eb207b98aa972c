// Printing a document as one job that is made held, gets the whole document, and only then is
// let go to print (IPP Create-Job, Send-Document, Release-Job). The answer is the server's own,
// and a submission that gives up once the job exists cancels it: nothing prints of a print that
// was answered as failed, however slowly the document travelled or the answer came back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <mutex>
#include <vector>

#include "print/cups.hpp"
#include "print/cups_conversation.hpp"
#include "print/cups_default.hpp"
#include "print/cups_session.hpp"
#include "shell/files.hpp"
#include "shell/text.hpp"

namespace quillora::print::cups {
namespace {

using session::Answer;
using session::Conversation;

constexpr std::size_t kChunk = 64 * 1024;  // bytes of the document handed over at a time

Submitted refused(std::string reason) { return Submitted{Submitted::How::refused, 0, std::move(reason)}; }
Submitted accepted(std::uint32_t job_id) { return Submitted{Submitted::How::accepted, job_id, {}}; }

// A server that stopped answering: before the deadline it is unreachable, at it too late.
Submitted silent(const Conversation& conversation) {
  return Submitted{conversation.past_deadline() ? Submitted::How::too_late : Submitted::How::unreachable, 0, {}};
}

// What one request of a submission came to.
struct Step {
  enum class How { done, refused, silent };
  How how = How::silent;
  std::string reason;  // the server's words when refused
  session::Ipp response;
};

// Reads the outcome of the request that libcups just finished on the conversation.
Step step_of(const Conversation& conversation, session::Ipp response) {
  Step step;
  const ipp_status_t status = response ? ippGetStatusCode(response.get()) : cupsLastError();
  if (response && status <= IPP_STATUS_OK_CONFLICTING) {
    step.how = Step::How::done;
  } else if (!response && (conversation.gave_up() || session::server_silent(status))) {
    step.how = Step::How::silent;
  } else {
    step.how = Step::How::refused;
    step.reason = shell::lossy_utf8(cupsLastErrorString());
  }
  step.response = std::move(response);
  return step;
}

Step request(const Conversation& conversation, ipp_t* ipp, const std::string& resource) {
  return step_of(conversation, session::Ipp(cupsDoRequest(conversation.http(), ipp, resource.c_str())));
}

// The paper's standard name ("iso_a4_210x297mm"); none for a size without one.
const char* media_of(const Submission& submission) {
  if (submission.paper_width <= 0 || submission.paper_height <= 0) return nullptr;
  // Hundredths of a millimetre, the short side first.
  auto hundredths = [](double points) { return static_cast<int>(std::lround(points * 2540.0 / 72.0)); };
  const int a = hundredths(submission.paper_width), b = hundredths(submission.paper_height);
  const pwg_media_t* media = pwgMediaForSize(std::min(a, b), std::max(a, b));
  return media ? media->pwg : nullptr;
}

// A new job with the submission's settings, held until it is let go.
ipp_t* create_job_request(const std::string& uri, const Submission& submission) {
  ipp_t* request = session::new_request(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, submission.title.c_str());
  // IPP integers are signed: a count beyond them is sent as the largest, which the server
  // refuses like any count over its limit.
  const int copies = static_cast<int>(std::min<std::uint32_t>(submission.copies, INT_MAX));
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", copies);
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "multiple-document-handling", nullptr,
               submission.collate ? "separate-documents-collated-copies" : "separate-documents-uncollated-copies");
  // The document's pages have the paper's size already; this tells a printer with several
  // trays which paper to take.
  if (const char* media = media_of(submission)) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, media);
  }
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
  return request;
}

// Sends the document into the job as its last one, a chunk at a time, each chunk handed over
// counting as progress.
Step send_document(Conversation& conversation, const std::string& uri, std::uint32_t job_id,
                   const std::filesystem::path& document, const std::string& resource) {
  http_t* http = conversation.http();
  shell::Descriptor file(::open(document.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
    return Step{Step::How::refused, shell::system_error_text(errno), nullptr};
  }
  session::Ipp request(session::job_request(IPP_OP_SEND_DOCUMENT, uri, job_id));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  ippAddBoolean(request.get(), IPP_TAG_OPERATION, "last-document", 1);

  // The request's length counts its attributes and the document after them.
  const std::size_t length = ippLength(request.get()) + static_cast<std::size_t>(std::max<off_t>(0, info.st_size));
  http_status_t status = cupsSendRequest(http, request.get(), resource.c_str(), length);
  std::vector<char> chunk(kChunk);
  while (status == HTTP_STATUS_CONTINUE) {
    const ssize_t read = ::read(file.get(), chunk.data(), chunk.size());
    if (read < 0 && errno == EINTR) continue;
    // A document that can't be read to its end is never sent short: the connection goes, and
    // the server drops what it got.
    if (read < 0) return Step{Step::How::refused, shell::system_error_text(errno), nullptr};
    if (read == 0) break;
    status = cupsWriteRequestData(http, chunk.data(), static_cast<std::size_t>(read));
    conversation.moved();
  }
  if (status == HTTP_STATUS_CONTINUE || status == HTTP_STATUS_OK) {
    return step_of(conversation, session::Ipp(cupsGetResponse(http, resource.c_str())));
  }
  // The server answered before it had the document, with an HTTP error of its own.
  if (status != HTTP_STATUS_ERROR && !conversation.gave_up()) {
    return Step{Step::How::refused, httpStatus(status), nullptr};
  }
  return Step{};
}

// The jobs of submissions under way, made and not yet settled: the program's end cancels them.
struct Unsettled {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::uint32_t>> jobs;  // printer URI, job id
};

Unsettled& unsettled() {
  static Unsettled* all = new Unsettled;  // never destroyed: the program's end still needs it
  return *all;
}

// Lists a made job while its submission is under way.
class Listed {
 public:
  Listed(std::string uri, std::uint32_t id) : job_(std::move(uri), id) {
    auto& all = unsettled();
    std::lock_guard lock(all.mutex);
    all.jobs.push_back(job_);
  }
  ~Listed() {
    auto& all = unsettled();
    std::lock_guard lock(all.mutex);
    if (auto found = std::find(all.jobs.begin(), all.jobs.end(), job_); found != all.jobs.end()) all.jobs.erase(found);
  }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;

 private:
  std::pair<std::string, std::uint32_t> job_;
};

// Cancels the job on a connection of its own, the submission's being in an unknown state.
// Answers whether the server has let the job go to print already (then it isn't cancelled):
// asked only when `maybe_let_go`, for a release whose answer never came.
bool cancel_unless_let_go(const std::string& uri, std::uint32_t id, bool maybe_let_go) {
  auto http = session::connect(kIoTimeout);
  if (!http) return false;
  if (maybe_let_go) {
    ipp_t* ask_state = session::job_request(IPP_OP_GET_JOB_ATTRIBUTES, uri, id);
    ippAddString(ask_state, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    auto response = session::ask(http.get(), ask_state);
    auto* attr = ippFindAttribute(response.ipp.get(), "job-state", IPP_TAG_ENUM);
    const int state = attr ? ippGetInteger(attr, 0) : 0;
    // Waiting, printing, stopped on its printer or printed: the release was done.
    if (state == IPP_JSTATE_PENDING || state == IPP_JSTATE_PROCESSING || state == IPP_JSTATE_STOPPED ||
        state == IPP_JSTATE_COMPLETED) {
      return true;
    }
  }
  session::ask(http.get(), session::job_request(IPP_OP_CANCEL_JOB, uri, id));
  return false;
}

// Ends a submission that gives up `why` once its job exists: the connection goes (and with it
// whatever of the request was still on its way), then the job is cancelled, unless the release
// that may have happened did.
Submitted give_up(Conversation& conversation, const std::string& uri, std::uint32_t id, Submitted why,
                  bool maybe_let_go) {
  conversation.close();
  return cancel_unless_let_go(uri, id, maybe_let_go) ? accepted(id) : why;
}

}  // namespace

Submitted submit(const Submission& submission, double stall) {
  if (submission.printer && !is_queue_name(*submission.printer)) return refused("no such printer");
  Conversation conversation(stall, submission.deadline);
  http_t* http = conversation.http();
  if (!http) return silent(conversation);

  std::string printer;
  if (submission.printer) {
    printer = *submission.printer;
  } else {
    auto found = default_destination(http);
    if (!found) return found.error() == kServerDown ? silent(conversation) : refused(found.error());
    if (!*found) return refused("no default printer");
    printer = std::move(**found);
  }

  const auto uri = session::printer_uri(printer);
  // The requests go to the printer's own resource, where the server's policy for it applies.
  const auto resource = uri.substr(uri.find("/printers/"));

  // 1. The job, held. A job made whose answer never came holds no document and never prints.
  auto created = request(conversation, create_job_request(uri, submission), resource);
  if (created.how == Step::How::silent) return silent(conversation);
  if (created.how == Step::How::refused) return refused(std::move(created.reason));
  auto* id_attr = ippFindAttribute(created.response.get(), "job-id", IPP_TAG_INTEGER);
  const int id_value = id_attr ? ippGetInteger(id_attr, 0) : 0;
  if (id_value <= 0) return refused("the server made no job");
  const auto id = static_cast<std::uint32_t>(id_value);
  Listed listed(uri, id);

  // 2. The whole document.
  auto sent = send_document(conversation, uri, id, submission.document, resource);
  if (sent.how == Step::How::refused) return give_up(conversation, uri, id, refused(std::move(sent.reason)), false);
  if (sent.how == Step::How::silent) return give_up(conversation, uri, id, silent(conversation), false);
  // Past the deadline nothing more is let go: the job is cancelled instead.
  if (conversation.past_deadline()) return give_up(conversation, uri, id, silent(conversation), false);

  // 3. Let go: from here it prints.
  auto released = request(conversation, session::job_request(IPP_OP_RELEASE_JOB, uri, id), resource);
  if (released.how == Step::How::refused) {
    return give_up(conversation, uri, id, refused(std::move(released.reason)), false);
  }
  if (released.how == Step::How::silent) return give_up(conversation, uri, id, silent(conversation), true);
  return accepted(id);
}

void cancel_unfinished_submissions() noexcept {
  try {
    std::vector<std::pair<std::string, std::uint32_t>> jobs;
    {
      auto& all = unsettled();
      std::lock_guard lock(all.mutex);
      jobs = all.jobs;
    }
    if (jobs.empty()) return;
    auto http = session::connect(kIoTimeout);
    if (!http) return;
    for (const auto& [uri, id] : jobs) {
      auto response = session::ask(http.get(), session::job_request(IPP_OP_CANCEL_JOB, uri, id));
      if (response.answer == Answer::failed && response.error == kServerDown) return;
    }
  } catch (...) {
    // Out of memory at the program's end: the held jobs stay held, and print nothing.
  }
}

}  // namespace quillora::print::cups
