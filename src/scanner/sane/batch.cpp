// The batch scan: one `scanimage` run per scan (and one more from the glass after an empty
// feeder), its pages converted while the scanner goes on and sent strictly in scan order.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <deque>
#include <mutex>
#include <random>
#include <variant>

#include "scanner/sane/sane.hpp"
#include "scanner/sane/text.hpp"
#include "scanner/scan_dir.hpp"
#include "shell/channel.hpp"
#include "shell/process.hpp"
#include "shell/runtime.hpp"
#include "shell/text.hpp"

namespace quillora::scanner::sane {

namespace asio = boost::asio;

namespace {

constexpr const char* kNotInstalled = "SANE isn't installed any more. Refresh the scanner list.";
constexpr const char* kNoDuplex = "This scanner can't scan both sides. Turn off Both sides and scan again.";
constexpr const char* kNoPages = "No pages came through. Load the pages in the feeder and scan again.";

// Conversions allowed at once; standard output is not read while this many are queued.
constexpr std::size_t kMaxConversions = 4;
// The most of scanimage's error output kept for the end of a run: its last lines are the ones
// that tell how it ended.
constexpr std::size_t kKeptErrors = 64 * 1024;

struct PaperMillimetres {
  std::uint16_t width, height;
};

PaperMillimetres millimetres(PaperSize paper) {
  switch (paper) {
    case PaperSize::A4: return {210, 297};
    case PaperSize::A5: return {148, 210};
    case PaperSize::A3: return {297, 420};
    case PaperSize::Letter: return {216, 279};
    case PaperSize::Legal: return {216, 356};
  }
  return {210, 297};
}

std::vector<std::string_view> mode_words(ColorMode color) {
  switch (color) {
    case ColorMode::color: return {"color", "colour"};
    case ColorMode::gray: return {"gray", "grey"};
    case ColorMode::bw: return {"lineart", "binary", "black"};
  }
  return {};
}

// ---- The conversion queue

// What a page conversion ended with: the converter's answer (JPEG bytes or a sentence), or
// nothing when the conversion task itself failed.
using Outcome = std::optional<Result<std::string>>;

struct Slot {
  std::mutex mutex;
  Outcome outcome;
  bool finished = false;
};

struct Conversion {
  std::shared_ptr<Slot> slot;
  shell::Receiver<Done> signal;  // one Done when the conversion has finished
};

using Queue = std::deque<Conversion>;

// Starts converting one page on the blocking pool. The task holds the scratch folder, so the
// folder outlives a conversion whose run has ended.
Conversion start_conversion(std::filesystem::path page, const Converter& convert,
                            const std::shared_ptr<ScratchFolder>& folder) {
  auto slot = std::make_shared<Slot>();
  auto [sender, receiver] = shell::make_one_shot<Done>();
  auto signal = std::make_shared<shell::OneShotSender<Done>>(std::move(sender));
  shell::BlockingPool::instance().submit([slot, signal, page = std::move(page), convert, held = folder]() mutable {
    Outcome outcome;
    try {
      outcome.emplace(convert(page));
    } catch (...) {
      // The task failed: the outcome stays empty.
    }
    {
      std::lock_guard lock(slot->mutex);
      slot->outcome = std::move(outcome);
      slot->finished = true;
    }
    signal->send(Done{});
    *signal = shell::OneShotSender<Done>();
    held.reset();
  });
  return Conversion{std::move(slot), std::move(receiver)};
}

// Waits until the conversion has finished, without taking its outcome, so that a wait that
// loses a race loses nothing.
shell::Task<void> finished(Conversion& conversion) {
  {
    std::lock_guard lock(conversion.slot->mutex);
    if (conversion.slot->finished) co_return;
  }
  co_await conversion.signal.receive();  // the Done, or the closed channel once it was taken
}

Outcome take_front(Queue& queue) {
  Outcome outcome;
  {
    auto& slot = *queue.front().slot;
    std::lock_guard lock(slot.mutex);
    outcome = std::move(slot.outcome);
  }
  queue.pop_front();
  return outcome;
}

// The outcome of the front conversion once it has finished, which then leaves the queue;
// absent when the queue is empty.
shell::Task<std::optional<Outcome>> oldest(Queue& queue) {
  if (queue.empty()) co_return std::nullopt;
  co_await finished(queue.front());
  co_return take_front(queue);
}

// Sends one converted page; the page counts even when the send fails.
Result<Done> deliver(Outcome outcome, std::uint32_t& pages, const Sink& sink) {
  if (!outcome) return fail(std::string("Couldn't convert a scanned page: ") + shell::kWorkerFailed);
  if (!*outcome) return outcome->failure();
  ++pages;
  sink.page(**outcome);
  return Done{};
}

// ---- The error reader

// The last lines of the error output: about kKeptErrors, trimmed only once twice that has come,
// so that keeping costs little per line.
struct Collected {
  std::mutex mutex;
  std::string text;
  void add(std::string_view line) {
    std::lock_guard lock(mutex);
    text += line;
    text += '\n';
    if (text.size() > 2 * kKeptErrors) shell::keep_last_lines(text, kKeptErrors);
  }
  std::string last() {
    std::lock_guard lock(mutex);
    shell::keep_last_lines(text, kKeptErrors);
    return std::move(text);
  }
};

shell::Task<void> read_errors(shell::LineReader reader, std::shared_ptr<Collected> collected, Sink sink,
                              shell::OneShotSender<Done> done) {
  static constexpr std::string_view kScanning = "Scanning page ";
  for (;;) {
    auto next = co_await reader.next();
    if (next.status != shell::LineReader::Status::line) break;
    if (next.text.starts_with(kScanning)) sink.status("Scanning page " + next.text.substr(kScanning.size()) + "…");
    collected->add(next.text);
  }
  done.send(Done{});
}

// ---- Waiting for the next thing that happens

enum class Wake { line, timed_out, converted };

shell::Task<Wake> line_within(shell::LineReader& reader, Duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto line = reader.ready();
  auto timeout = timer.async_wait(asio::use_awaitable);
  auto first = co_await (std::move(line) || std::move(timeout));
  co_return first.index() == 0 ? Wake::line : Wake::timed_out;
}

shell::Task<Wake> conversion_finished(Conversion& front) {
  co_await finished(front);
  co_return Wake::converted;
}

bool coin() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return (random() & 1) != 0;
}

// The next output line (within the limit) or the finish of the oldest conversion, whichever
// comes first; neither is preferred.
shell::Task<Wake> next_wake(shell::LineReader& reader, Queue& queue, Duration limit) {
  using namespace asio::experimental::awaitable_operators;
  if (queue.empty()) {
    auto line = line_within(reader, limit);
    auto wake = co_await std::move(line);
    co_return wake;
  }
  auto line = line_within(reader, limit);
  auto converted = conversion_finished(queue.front());
  auto pick_wake = [](auto first) { return std::visit([](Wake wake) { return wake; }, first); };
  if (coin()) {
    auto first = co_await (std::move(line) || std::move(converted));
    co_return pick_wake(std::move(first));
  }
  auto first = co_await (std::move(converted) || std::move(line));
  co_return pick_wake(std::move(first));
}

bool inside(const std::filesystem::path& page, const std::filesystem::path& folder) {
  return page.is_absolute() && page.has_filename() &&
         page.parent_path().lexically_normal() == folder.lexically_normal();
}

}  // namespace

std::vector<std::string> batch_arguments(const std::string& device, const std::optional<std::string>& source,
                                         const std::filesystem::path& folder, const OptionMap& map,
                                         const ScanSettings& settings) {
  std::vector<std::string> args{"-d", device};
  auto add = [&](std::string option, std::string value) {
    args.push_back(std::move(option));
    args.push_back(std::move(value));
  };
  if (source) add("--source", *source);
  if (auto mode = pick(map, "mode", mode_words(settings.color))) add("--mode", *mode);
  if (map.contains("resolution")) add("--resolution", std::to_string(settings.dpi));
  const auto paper = millimetres(settings.paper);
  if (map.contains("page-width")) add("--page-width", std::to_string(paper.width));
  if (map.contains("page-height")) add("--page-height", std::to_string(paper.height));
  if (map.contains("x")) add("-x", std::to_string(paper.width));
  if (map.contains("y")) add("-y", std::to_string(paper.height));
  if (auto buffer = pick(map, "buffermode", {"on"})) add("--buffermode", *buffer);
  if (auto prepick = pick(map, "prepick", {"on"})) add("--prepick", *prepick);
  args.emplace_back("--format=tiff");
  args.push_back("--batch=" + (folder / "page-%04d.tif").string());
  args.emplace_back("--batch-print");
  if (!source || !feeds(*source)) args.emplace_back("--batch-count=1");
  return args;
}

std::string start_status(const std::optional<std::string>& source, const ScanSettings& settings) {
  if (source && feeds(*source)) {
    return settings.duplex ? "Scanning both sides from the feeder…" : "Scanning from the feeder…";
  }
  return "Scanning from the glass…";
}

Result<std::uint32_t> decide(const RunEnd& end) {
  auto stopped = [&](const std::string& sentence) -> Result<std::uint32_t> {
    if (end.pages == 0) return fail(sentence);
    if (end.pages == 1) return fail("Stopped after 1 page. " + sentence);
    return fail("Stopped after " + std::to_string(end.pages) + " pages. " + sentence);
  };
  if (end.timed_out) return stopped(kStoppedResponding);
  if (end.pages >= 1 && end.exit_success == true) return end.pages;
  if (empty_feeder(end.errors)) return end.pages;
  if (auto reported = sane_error(end.errors)) return stopped(*reported);
  return end.pages;
}

shell::Task<Result<std::uint32_t>> run(RunParams params, Sink sink) {
  std::vector<std::string> args{params.scanimage.string()};
  for (auto& arg : batch_arguments(params.device, params.source, params.folder->path(), params.map, params.settings)) {
    args.push_back(std::move(arg));
  }
  sink.status(start_status(params.source, params.settings));

  auto child = shell::Child::start(params.scanimage, args);
  if (!child) co_return fail("Couldn't start SANE: " + child.error());

  auto errors = child->take_stderr();
  if (!errors) co_return fail("SANE has no error stream.");
  auto collected = std::make_shared<Collected>();
  auto [reader_done, reader_ended] = shell::make_one_shot<Done>();
  shell::spawn(read_errors(std::move(*errors), collected, sink, std::move(reader_done)));

  auto out = child->take_stdout();
  if (!out) co_return fail("SANE has no output stream.");

  Queue queue;
  std::uint32_t pages = 0;
  bool timed_out = false;
  for (;;) {
    const Wake wake = co_await next_wake(*out, queue, params.output_limit);
    if (wake == Wake::converted) {
      auto delivered = deliver(take_front(queue), pages, sink);
      if (!delivered) co_return delivered.failure();
      continue;
    }
    if (wake == Wake::timed_out) {
      child->kill();
      co_await child->wait();
      timed_out = true;
      break;
    }
    auto next = out->take();
    if (next.status == shell::LineReader::Status::end) break;
    if (next.status == shell::LineReader::Status::failure) {
      co_return fail("Couldn't read SANE's output: " + shell::system_error_text(next.error));
    }
    // A line longer than any reader takes whole is no page path.
    if (next.cut) co_return fail("Couldn't read SANE's output: " + shell::system_error_text(ENAMETOOLONG));
    // The path of a finished page. Only a page inside this scan's folder is converted (and so
    // removed afterwards): the output of a child never names which file is deleted.
    const std::filesystem::path page(std::string(trim(next.text)));
    if (!inside(page, params.folder->path())) {
      co_return fail("Couldn't convert a scanned page: " + shell::path_text(page) + " isn't in the scan folder.");
    }
    queue.push_back(start_conversion(page, params.convert, params.folder));
    while (queue.size() >= kMaxConversions) {
      auto outcome = co_await oldest(queue);
      auto delivered = deliver(std::move(*outcome), pages, sink);
      if (!delivered) co_return delivered.failure();
    }
  }

  while (!queue.empty()) {
    auto outcome = co_await oldest(queue);
    auto delivered = deliver(std::move(*outcome), pages, sink);
    if (!delivered) co_return delivered.failure();
  }
  if (timed_out) co_return decide(RunEnd{true, pages, std::nullopt, {}});

  RunEnd end;
  end.pages = pages;
  if (auto status = co_await child->wait()) end.exit_success = status->success();
  co_await reader_ended.receive();
  end.errors = collected->last();
  co_return decide(end);
}

shell::Task<Result<std::uint32_t>> scan(Device device, ScanSettings settings,
                                        std::shared_ptr<shell::EventSender> channel, ScanParams params) {
  const Sink sink(std::move(channel));
  if (!params.scanimage) co_return fail(kNotInstalled);
  std::string name = device.id.size() > 5 ? device.id.substr(5) : std::string();

  sink.status("Opening the scanner…");
  auto listing = options(*params.scanimage, name, params.options_limit);
  auto map = co_await std::move(listing);
  if (!map) co_return map.failure();

  std::optional<std::string> source;
  if (settings.duplex) {
    source = pick(*map, "source", {"duplex"});
    if (!source) co_return fail(kNoDuplex);
  } else {
    source = feeder_source(*map);
  }
  const auto glass = pick(*map, "source", {"flatbed", "glass"});

  auto made = scan_dir();
  if (!made) co_return made.failure();

  RunParams first;
  first.scanimage = *params.scanimage;
  first.device = std::move(name);
  first.source = source ? source : glass;
  first.folder = std::make_shared<ScratchFolder>(std::move(*made));
  first.map = std::move(*map);
  first.settings = settings;
  first.output_limit = params.output_limit;
  first.convert = params.convert;
  RunParams second = first;

  auto first_run = run(std::move(first), sink);
  Result<std::uint32_t> result = co_await std::move(first_run);
  if (source && result && *result == 0 && glass) {
    sink.status("Feeder empty — scanning from the glass…");
    second.source = glass;
    auto second_run = run(std::move(second), sink);
    result = co_await std::move(second_run);
  }
  // The folder goes with the last holder: here, or a conversion still running after an error.
  second.folder.reset();

  if (result && *result == 0) co_return fail(kNoPages);
  co_return result;
}

}  // namespace quillora::scanner::sane
