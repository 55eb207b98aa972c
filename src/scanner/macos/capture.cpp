/*
 * Runs the scanner commands off the main thread. A listing polls the main thread until the browser
 * has reported a complete list, then asks for the devices. A scan makes a scan folder, starts the
 * job on the main thread with a channel's sender, then relays the channel's Status and Page
 * messages to the sink until Done, a closed channel or silence. Every use of the image-capture
 * service goes through on_main. Once made, the folder is removed on every path out of scan.
 */
#include "scanner/macos/capture.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "scanner/macos/backend.hpp"
#include "scanner/scan_dir.hpp"
#include "shell/runtime.hpp"

namespace quillora::scanner::macos {

// Tests at most listing_tests times and sleeps after each no; with the defaults that is 15 tests
// and about 3 s. When the browser never reports a complete list, the listing still goes ahead with
// whatever devices it holds.
shell::Task<Result<std::vector<Device>>> list(shell::App& app, Limits limits) {
  for (int test = 0; test < limits.listing_tests; ++test) {
    auto enumerated = co_await on_main(app, &enumerated_step);
    if (!enumerated) co_return enumerated.failure();
    if (*enumerated) break;
    co_await shell::sleep(limits.listing_interval);
  }
  auto devices = co_await on_main(app, &list_step);
  co_return devices;
}

shell::Task<Result<std::uint32_t>> scan(shell::App& app, Device device, ScanSettings settings,
                                        std::shared_ptr<shell::EventSender> channel, Limits limits) {
  auto made = scan_dir();
  if (!made) co_return made.failure();
  const std::filesystem::path dir = *made;

  auto [sender, receiver] = shell::make_channel<Msg>();
  StartStep start{device.id, dir, settings, std::move(sender)};
  auto hop = on_main(app, std::move(start));
  auto started = co_await std::move(hop);
  std::optional<std::string> start_failure;
  // `started` holds an optional sentence. A failed hop and a refusal from StartStep both end the
  // scan here.
  if (!started) {
    start_failure = started.error();
  } else if (*started) {
    start_failure = **started;
  }
  if (start_failure) {
    // Nothing was scanned into the folder; it goes, so that a failed start leaves nothing.
    receiver.reset();
    remove_scan_dir(dir);
    co_return fail(*start_failure);
  }

  const Sink sink(std::move(channel));
  sink.status("Opening the scanner…");
  std::uint32_t pages = 0;
  std::optional<std::string> end_error;
  for (;;) {
    auto next = receiver.receive();
    // Each wait gets its own limit, so the silence counts from the last message, not from the
    // start of the scan.
    auto timed = shell::with_timeout(std::move(next), limits.silence);
    auto received = co_await std::move(timed);
    if (!received) {
      // Silence: cancel the scan on the main thread; a failure of that hop changes nothing.
      auto cancelled = co_await on_main(app, &cancel_step);
      (void)cancelled;
      end_error = "The scanner stopped responding. Check it and try again.";
      break;
    }
    // An empty answer means the channel closed without a Done, as happens when a later StartStep
    // drops this job.
    if (!*received) {
      end_error = "The scan ended unexpectedly.";
      break;
    }
    Msg& msg = **received;
    if (auto* status = std::get_if<Msg::Status>(&msg.value)) {
      sink.status(status->text);
    } else if (auto* page = std::get_if<Msg::Page>(&msg.value)) {
      ++pages;
      sink.page(page->bytes);
    } else {
      end_error = std::get<Msg::Done>(msg.value).error;
      break;
    }
  }
  // The delegate deletes each page file once it has read it, so nothing in the folder is needed
  // after the loop.
  remove_scan_dir(dir);
  receiver.reset();

  // Pages win over any end error: 3 pages followed by silence still answer 3. No pages and no
  // error answers 0.
  if (pages > 0) co_return pages;
  if (end_error) co_return fail(*end_error);
  co_return std::uint32_t{0};
}

}  // namespace quillora::scanner::macos
