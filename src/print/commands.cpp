#include "print/commands.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "print/backend.hpp"
#include "print/cups.hpp"
#include "print/printers.hpp"
#include "print/queue.hpp"
#include "print/records.hpp"
#include "print/run.hpp"
#include "shell/args.hpp"
#include "shell/dialogs.hpp"
#include "shell/runtime.hpp"
#include "shell/text.hpp"

namespace quillora::print {
namespace {

constexpr const char* kNoPrinting = "Printing isn't available in this window.";
constexpr const char* kNoDialogs = "The save dialog isn't available in this window.";

PrintBackend* backend_of(const shell::Call& call) { return call.app ? call.app->get<PrintBackend>() : nullptr; }

bool is_pdf(const std::filesystem::path& extension) {
  const std::string text = extension.string();
  if (text.size() != 4 || text[0] != '.') return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if ((text[i + 1] | 0x20) != "pdf"[i]) return false;
  }
  return true;
}

// Why there is no file at the path: the system's description, or empty for something there
// that isn't a file (a device that swallows what is written to it); nothing when there is one.
std::optional<std::string> missing_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return shell::system_error_text(errno);
  if (!S_ISREG(info.st_mode)) return std::string();
  return std::nullopt;
}

using Ids = std::vector<std::uint32_t>;
using IdsQuery = Result<Ids> (*)(const std::string&, const Ids&);

// print_cancel and print_restart: the printer, then the ids, then the query in the queue frame.
shell::Task<Result<boost::json::value>> act_on_jobs(shell::Call& call, IdsQuery query) {
  auto printer = shell::arg<std::string>(call, "printer");
  if (!printer) co_return printer.failure();
  auto ids = shell::arg<Ids>(call, "ids");
  if (!ids) co_return ids.failure();
  std::function<Result<Ids>()> ask = [query, printer = std::move(*printer), ids = std::move(*ids)] {
    return query(printer, ids);
  };
  auto left = co_await ask_queue(std::move(ask));
  if (!left) co_return left.failure();
  co_return to_json(*left);
}

}  // namespace

std::filesystem::path with_pdf_extension(std::filesystem::path path) {
  // extension() is empty for a name whose only dot is its first character.
  if (!is_pdf(path.filename().extension())) path.replace_extension("pdf");
  return path;
}

shell::Task<Result<boost::json::value>> print_page(shell::Call& call) {
  auto job = shell::arg<PrintJob>(call, "job");
  if (!job) co_return job.failure();
  auto dialog = shell::arg<bool>(call, "dialog");
  if (!dialog) co_return dialog.failure();
  auto* backend = backend_of(call);
  if (!backend) co_return fail(kNoPrinting);
  PrintTarget target = *dialog ? PrintTarget(WithDialog{}) : PrintTarget(ToPrinter{});
  auto outcome = co_await run(call.webview, backend, std::move(*job), std::move(target));
  if (!outcome) co_return outcome.failure();
  co_return boost::json::value(*outcome);
}

shell::Task<Result<boost::json::value>> print_pdf(shell::Call& call) {
  auto job = shell::arg<PrintJob>(call, "job");
  if (!job) co_return job.failure();
  auto file_name = shell::arg<std::string>(call, "fileName");
  if (!file_name) co_return file_name.failure();
  auto* backend = backend_of(call);
  if (!backend) co_return fail(kNoPrinting);
  auto* dialogs = call.app->dialogs;
  if (!dialogs) co_return fail(kNoDialogs);

  // The dialog asks before replacing the file that will be written, the one with ".pdf".
  shell::SaveDialog dialog{"Save as PDF", std::move(*file_name), {shell::FileFilter{"PDF", {"pdf"}}},
                           &with_pdf_extension};
  auto ask = [dialogs, dialog = std::move(dialog)] { return dialogs->save_file(dialog); };
  auto chosen = co_await shell::spawn_blocking(std::move(ask));
  if (!chosen) co_return chosen.failure();
  if (!*chosen) co_return boost::json::value(nullptr);

  auto path = with_pdf_extension(std::move(**chosen));
  PrintTarget target = SaveToFile{path};
  auto outcome = co_await run(call.webview, backend, std::move(*job), std::move(target));
  if (!outcome) co_return outcome.failure();
  // The path is answered only for a file that is there: a print that wrote none (a folder
  // where nothing can be made, a full disk) ends in a sentence instead.
  if (!*outcome) co_return fail(pdf_not_saved());
  if (auto missing = missing_file(path)) co_return fail(pdf_not_saved(*missing));
  co_return boost::json::value(shell::path_text(path));
}

shell::Task<Result<boost::json::value>> print_printers(shell::Call&) {
  auto listed = co_await shell::spawn_blocking(cups::printers);
  if (!listed) co_return listed.failure();
  if (!*listed) co_return listed->failure();
  auto printers = std::move(**listed);
  sort_printers(printers);
  co_return to_json(printers);
}

shell::Task<Result<boost::json::value>> print_jobs(shell::Call& call) {
  auto printer = shell::arg<std::string>(call, "printer");
  if (!printer) co_return printer.failure();
  std::function<Result<std::vector<QueuedJob>>()> ask = [printer = std::move(*printer)] {
    return cups::jobs(printer);
  };
  auto jobs = co_await ask_queue(std::move(ask));
  if (!jobs) co_return jobs.failure();
  co_return to_json(*jobs);
}

shell::Task<Result<boost::json::value>> print_cancel(shell::Call& call) {
  auto answer = co_await act_on_jobs(call, &cups::cancel);
  co_return answer;
}

shell::Task<Result<boost::json::value>> print_restart(shell::Call& call) {
  auto answer = co_await act_on_jobs(call, &cups::restart);
  co_return answer;
}

}  // namespace quillora::print
