#include "folder/commands.hpp"

#include <boost/json/array.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "folder/probe.hpp"
#include "folder/take.hpp"
#include "shell/args.hpp"
#include "shell/dialogs.hpp"
#include "shell/runtime.hpp"
#include "shell/text.hpp"

namespace quillora::folder {

namespace {

inline constexpr const char* kNoDialogs = "The folder dialog isn't available.";

boost::json::value answer_of(std::vector<FolderFile> files) {
  boost::json::array answer;
  answer.reserve(files.size());
  for (auto& file : files) {
    // Each file's Base64 goes as soon as it is copied into the answer, so that the bytes are
    // held about once, not twice.
    const FolderFile done = std::move(file);
    answer.push_back(to_json(done));
  }
  return answer;
}

}  // namespace

shell::Task<Result<boost::json::value>> folder_take(shell::Call& call) {
  auto folder = shell::arg<std::string>(call, "folder");
  if (!folder) co_return folder.failure();
  std::filesystem::path path(std::move(*folder));
  // The answer is made on the worker thread too, so that the file data is allocated and
  // released by one thread's allocator rather than spread over several.
  auto job = [path]() -> Result<boost::json::value> {
    auto files = take(path);
    if (!files) return files.failure();
    return answer_of(std::move(*files));
  };
  auto pending = shell::spawn_blocking(std::move(job));
  auto outcome = co_await std::move(pending);
  if (!outcome) co_return outcome.failure();  // the worker ended abnormally
  co_return std::move(*outcome);
}

shell::Task<Result<boost::json::value>> folder_pick(shell::Call& call) {
  shell::Dialogs* dialogs = call.app ? call.app->dialogs : nullptr;
  if (!dialogs) co_return fail(kNoDialogs);
  auto job = [dialogs] { return dialogs->pick_folder(shell::FolderDialog{kPickTitle}); };
  auto pending = shell::spawn_blocking(std::move(job));
  auto chosen = co_await std::move(pending);
  if (!chosen) co_return chosen.failure();
  if (!*chosen) co_return boost::json::value(nullptr);
  co_return boost::json::value(shell::path_text(**chosen));
}

shell::Task<Result<boost::json::value>> scanner_probe(shell::Call& call) {
  auto host = shell::arg<std::string>(call, "host");
  if (!host) co_return host.failure();
  auto pending = probe(std::move(*host));
  auto answer = co_await std::move(pending);
  if (!answer) co_return answer.failure();
  co_return to_json(*answer);
}

}  // namespace quillora::folder
