#include "print/run.hpp"

#include "shell/main_loop.hpp"

namespace quillora::print {
namespace {

// What the main-thread step carries; it lets go of it once the set-up has answered.
struct Handed {
  std::shared_ptr<Reply> reply;
  PrintJob job;
  PrintTarget target;
  PrinterLookup printer = false;
  PrintBackend* backend = nullptr;
};

// Runs on the main thread from its event loop, whose C code an exception must not cross: a
// set-up that throws lets go of the slot unsent, so the print ends as stopped.
void set_up(const std::shared_ptr<Handed>& handed, void* native_view) noexcept {
  try {
    auto reply = std::move(handed->reply);
    if (!reply) return;  // already run
    auto job = std::move(handed->job);
    auto target = std::move(handed->target);
    auto for_setup = reply;
    auto refused = handed->backend->start(native_view, job, target, handed->printer, std::move(for_setup));
    if (refused) reply->send(fail(std::move(*refused)));
  } catch (...) {
  }
}

}  // namespace

shell::Task<Outcome> run(std::shared_ptr<shell::WebView> webview, PrintBackend* backend, PrintJob job,
                         PrintTarget target, shell::Duration limit) {
  // The printer is looked up here, on a blocking worker, so that the main thread never waits
  // for the print server; the set-up answers for an unknown one in its own order.
  PrinterLookup printer = false;
  if (job.printer) {
    auto name = *job.printer;
    auto lookup = [backend, name] { return backend->has_printer(name); };
    auto looked_up = co_await shell::spawn_blocking(std::move(lookup));
    printer = looked_up ? std::move(*looked_up) : PrinterLookup(looked_up.failure());
  }

  auto [reply, receiver] = Reply::create();
  const bool dialog = std::holds_alternative<WithDialog>(target);
  auto handed = std::make_shared<Handed>(Handed{std::move(reply), std::move(job), std::move(target), std::move(printer),
                                                backend});
  const bool accepted = webview->with_native_view([handed](void* native_view) { set_up(handed, native_view); });
  // From here only the step holds the slot.
  handed.reset();
  if (!accepted) co_return fail(shell::kMainLoopGone);

  std::optional<shell::Clock::time_point> deadline;
  if (!dialog) deadline = shell::Clock::now() + limit;
  auto waited = co_await shell::receive_until(receiver, deadline);
  if (waited.value) co_return std::move(*waited.value);
  if (waited.timed_out) co_return fail(kNoAnswerInTime);
  co_return fail(kStoppedBeforeFinished);
}

}  // namespace quillora::print
