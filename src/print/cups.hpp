#pragma once
// The printers and queues of the CUPS server that the environment names (CUPS_SERVER, else
// the client configuration's server). Every function here blocks: call it on a blocking worker
// thread. A down or hung server never holds a call for long: connecting and every read and
// write give up after kIoTimeout (a submission, which may carry a large document over a slow
// link, waits as long as the document moves: see submit).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/records.hpp"
#include "shell/result.hpp"

namespace quillora::print::cups {

inline constexpr double kIoTimeout = 1.5;  // seconds
inline constexpr const char* kServerDown = "The print server didn't answer.";
inline constexpr const char* kServerRefused = "The print server refused the request: {}.";

// Every printer and class of the server, in the server's order; the default is the user's own
// (see cups_default.hpp). A server that can't be asked gives "The print server didn't answer.",
// one that refuses its refusal.
Result<std::vector<Printer>> printers();

// Whether the server has a destination of exactly this name (byte for byte); the sentence of
// a server that couldn't be asked or refused to say.
Result<bool> has_destination(const std::string& name);

// The active jobs of the printer; an unknown printer has none.
Result<std::vector<QueuedJob>> jobs(const std::string& printer);

// Cancels those of the ids that the printer's queue lists; answers the ids that were not
// cancelled, in the order given.
Result<std::vector<std::uint32_t>> cancel(const std::string& printer, const std::vector<std::uint32_t>& ids);

// Releases the held jobs and restarts the stopped or ended ones among the ids that the printer's
// queue lists; answers the ids that were not restarted, in the order given.
Result<std::vector<std::uint32_t>> restart(const std::string& printer, const std::vector<std::uint32_t>& ids);

// Handing a document to the server for printing. Nothing that still moves is cut off: a
// submission waits on while anything moves on its connection (connecting, the document leaving
// this computer, the answer arriving), and gives up once nothing has moved for kSubmitStall, or
// at its deadline.
inline constexpr double kSubmitStall = 60;  // seconds

struct Submission {
  std::optional<std::string> printer;  // exactly this destination; none: the user's default
  std::filesystem::path document;      // a PDF file
  std::string title;                   // the job's name as the queue shows it
  std::uint32_t copies = 1;
  bool collate = true;
  // The paper of the document's pages in points, either way round; 0: not told.
  double paper_width = 0;
  double paper_height = 0;
  // When to give up however things move; none: never.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// How the server took a submission.
struct Submitted {
  enum class How { accepted, refused, unreachable, too_late };
  How how = How::unreachable;
  std::uint32_t job_id = 0;  // when accepted
  std::string reason;        // the server's own words when refused
};

// Prints the document as one job: the job is made held, gets the whole document, and only then
// is let go to print. Accepted once the server has let it go; refused when the server says no
// (not accepting jobs, a value over its limits, no such or no default destination);
// unreachable when it can't be asked or stops answering; too_late at the deadline. A
// submission that gives up after the job was made cancels it, so a print that isn't accepted
// prints nothing (unless the server stops answering just as the job was let go).
Submitted submit(const Submission& submission, double stall = kSubmitStall);

// Cancels the jobs of submissions still under way that haven't been let go to print: called
// when the program ends, so that a print cut short leaves no held job in the queue.
void cancel_unfinished_submissions() noexcept;

// The mapping rules, as plain functions of CUPS's attributes.

// A printer's trouble from its `printer-state-reasons`: a jam gives paperJam, empty or needed
// media paperOut (both at warning or error level), any other error-level reason that isn't just
// the queue's own state attention. A jam outranks paper out, which outranks attention.
std::optional<Problem> problem_of(const std::vector<std::string>& reasons);

// A job's state from `job-state` and `job-state-reasons`.
JobState state_of(int job_state, const std::vector<std::string>& reasons);

// A software printer writes into a file or a PDF instead of driving a device: its `device-uri`
// has the scheme `file` or `cups-pdf`.
bool is_software(std::string_view device_uri);

// A name that can be a queue's name: not empty, no control characters, spaces, path or URI
// delimiters ("%" is fine: names travel percent-encoded). Others are never sent to the server.
bool is_queue_name(std::string_view name);

}  // namespace quillora::print::cups
