/*
 * Handles page_upright. It decodes the Base64 argument into page.jpg inside a scratch folder, then
 * runs the upside-down check on a blocking worker. Only when the check answers true does a second
 * blocking worker turn the page into turned.jpg, and the answer is that file in Base64. Check and
 * Turn hold their own copies of the paths. The folder lives until the coroutine ends, so both
 * files exist while the workers read and write them.
 */
#include "scanner/page_upright.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "scanner/orient/files.hpp"
#include "scanner/orient/turn.hpp"
#include "scanner/orient/upside_down.hpp"
#include "scanner/scan_dir.hpp"
#include "shell/args.hpp"
#include "shell/base64.hpp"
#include "shell/runtime.hpp"
#include "shell/text.hpp"

namespace quillora::scanner {
namespace {

struct Check {
  std::filesystem::path page;
  bool operator()() const { return orient::upside_down(page); }
};

struct Turn {
  std::filesystem::path page;
  std::filesystem::path turned;
  Result<std::string> operator()() const { return orient::turn(page, turned); }
};

}  // namespace

shell::Task<Result<boost::json::value>> page_upright(shell::Call& call) {
  auto data = shell::arg<std::string>(call, "data");
  if (!data) co_return data.failure();

  auto bytes = base64::decode(*data);
  if (!bytes) co_return fail("That page isn't an image: " + bytes.error());

  auto made = scan_dir();
  if (!made) co_return made.failure();
  // Removed with everything in it when the call ends, whichever way.
  const ScratchFolder folder(std::move(*made));

  const auto page = folder.path() / "page.jpg";
  // A nonzero result is an error code, turned into text for the sentence.
  if (const int error = orient::write_new_file(page, *bytes)) {
    co_return fail("Couldn't check the page: " + shell::system_error_text(error));
  }

  auto check = shell::spawn_blocking(Check{page});
  auto checked = co_await std::move(check);
  // A check that ended abnormally counts as a page that needs no turn.
  if (!checked || !*checked) co_return boost::json::value(nullptr);

  auto turn = shell::spawn_blocking(Turn{page, folder.path() / "turned.jpg"});
  auto turned = co_await std::move(turn);
  // A false outer result means the blocking task itself failed. The turn's own failure is passed
  // on unchanged on the next line.
  if (!turned) co_return fail("Couldn't turn the page: " + turned.error());
  if (!*turned) co_return turned->failure();
  co_return boost::json::value(boost::json::string(base64::encode(**turned)));
}

}  // namespace quillora::scanner
