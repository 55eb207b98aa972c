/*
 * Gives the wire names of problems and job states, turns printers, queued jobs and lists of them
 * into Boost.JSON values, and reads the four margins and a whole print job back from JSON. The
 * name_of functions supply the "problem" and "state" strings, and array_of serialises a vector by
 * calling the single-record to_json on each item in order.
 */
#include "print/records.hpp"

namespace quillora::print {

const char* name_of(Problem problem) {
  switch (problem) {
    case Problem::paperJam: return "paperJam";
    case Problem::paperOut: return "paperOut";
    case Problem::attention: return "attention";
  }
  // An enumerator value outside the three named ones passes the switch and is reported as
  // "attention".
  return "attention";
}

const char* name_of(JobState state) {
  switch (state) {
    case JobState::sending: return "sending";
    case JobState::waiting: return "waiting";
    case JobState::printing: return "printing";
    case JobState::paused: return "paused";
    case JobState::cancelling: return "cancelling";
  }
  // An unnamed state value likewise passes the switch and is reported as "waiting".
  return "waiting";
}

namespace {
boost::json::value problem_value(const std::optional<Problem>& problem) {
  // A printer or job without a problem gets a JSON null under "problem", not a missing key.
  if (!problem) return nullptr;
  return boost::json::string(name_of(*problem));
}

template <class T>
boost::json::value array_of(const std::vector<T>& items) {
  boost::json::array out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}
}  // namespace

boost::json::value to_json(const Printer& printer) {
  boost::json::object out;
  out["name"] = printer.name;
  out["default"] = printer.default_;
  out["offline"] = printer.offline;
  out["software"] = printer.software;
  out["problem"] = problem_value(printer.problem);
  out["jobs"] = printer.jobs;
  return out;
}

boost::json::value to_json(const QueuedJob& job) {
  boost::json::object out;
  out["id"] = job.id;
  out["document"] = job.document;
  out["state"] = name_of(job.state);
  out["problem"] = problem_value(job.problem);
  out["pages"] = job.pages;
  out["owner"] = json::optional_value(job.owner);
  return out;
}

boost::json::value to_json(const std::vector<Printer>& printers) { return array_of(printers); }
boost::json::value to_json(const std::vector<QueuedJob>& jobs) { return array_of(jobs); }

boost::json::value to_json(const std::vector<std::uint32_t>& ids) {
  boost::json::array out;
  out.reserve(ids.size());
  // Ids go in as bare numbers, in the vector's order.
  for (auto id : ids) out.push_back(id);
  return out;
}

}  // namespace quillora::print

namespace quillora::json {

Result<std::array<double, 4>> Reader<std::array<double, 4>>::read(const value& v) {
  const auto* items = v.if_array();
  if (!items) return expected("an array of length 4", v);
  // Example: a three-element array fails with "invalid length 3, expected an array of length 4".
  if (items->size() != 4) {
    return fail("invalid length " + std::to_string(items->size()) + ", expected an array of length 4");
  }
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto number = json::read<double>((*items)[i]);
    // The first element that isn't a number ends the read with its failure; the elements after it
    // are not looked at.
    if (!number) return number.failure();
    out[i] = *number;
  }
  return out;
}

Result<print::PrintJob> Reader<print::PrintJob>::read(const value& v) {
  // The types and the names pair up by position, and the structured binding below unpacks the
  // fields in this same order.
  auto fields = read_record<std::optional<std::string>, std::uint32_t, bool, std::array<double, 4>, bool,
                            std::string>(v, "struct PrintJob",
                                         {"printer", "copies", "landscape", "margins", "grayscale", "title"});
  if (!fields) return fields.failure();
  auto& [printer, copies, landscape, margins, grayscale, title] = *fields;
  return print::PrintJob{std::move(printer), copies, landscape, margins, grayscale, std::move(title)};
}

}  // namespace quillora::json
