#include "folder/commands.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "folder/in_flight.hpp"
#include "folder/probe.hpp"
#include "folder/take.hpp"
#include "shell/args.hpp"
#include "shell/dialogs.hpp"
#include "shell/runtime.hpp"
#include "shell/text.hpp"

namespace quillora::folder {

namespace {

inline constexpr const char* kNoDialogs = "The folder dialog isn't available.";

}  // namespace

namespace {

// Waits for the page's word on a take's answer. The files stay in Imported only when the page
// got them; otherwise they go back into the scan folder for the next take. Then lets go of the
// lock, which the take held all the while, so that the next take finds them there. The take
// counts as in flight until then.
shell::Task<void> settle(Taken taken, shell::Receiver<bool> word, [[maybe_unused]] TakeInFlight in_flight) {
  auto got = co_await word.receive();
  if (got && *got) co_return;
  auto moving = shell::spawn_blocking([&taken] { taken.put_back(); });
  co_await std::move(moving);
}

}  // namespace

shell::Task<Result<boost::json::value>> folder_take(shell::Call& call) {
  auto folder = shell::arg<std::string>(call, "folder");
  if (!folder) co_return folder.failure();
  std::filesystem::path path(std::move(*folder));
  TakeInFlight in_flight;  // the program's end waits until the take's files are settled
  // Asked before any file goes, so that the word covers every file handed ahead. A caller whose
  // resolver cannot tell has the files once they are handed on.
  auto word = page_word();
  const bool told = call.resolver && call.resolver->ask_receipt(std::move(word.receipt));
  // Each file goes on as soon as it is encoded: to the page ahead of the answer where the call
  // can take it so, so that the page gets forty scans of megabytes one by one while the rest
  // are read, rather than all of them at once at the end; otherwise into the answer here.
  auto answer = std::make_shared<shell::ListAnswer>(call.resolver);
  auto job = [path, answer]() -> Result<Taken> {
    return take_held(path, [&answer](FolderFile file) { answer->add(to_json(file)); }, TAKING,
                     {.stopping = takes_ending});
  };
  auto pending = shell::spawn_blocking(std::move(job));
  auto outcome = co_await std::move(pending);
  if (!outcome) co_return outcome.failure();  // the worker ended abnormally
  if (!*outcome) co_return outcome->failure();
  if (told && !(*outcome)->empty()) {
    shell::spawn(settle(std::move(**outcome), std::move(word.word), std::move(in_flight)));
  }
  co_return answer->rest();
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
