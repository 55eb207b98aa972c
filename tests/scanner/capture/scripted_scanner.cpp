/*
 * Implements the scripted scanner, its browser and `settle` for the capture tests. Each request is
 * logged first. Its delegate callback then runs either inside the request or as a step posted to
 * the main loop, as `inline_callbacks` decides. A scan is a chain of `scan_page` steps, each
 * posted by the one before; each step checks the script's stop points, writes a generated JPEG
 * page into the downloads folder and tells the delegate. `end_scan`, a cancel, a disconnect or a
 * silent stop sets `stopped_`, which cuts the chain. The browser posts one device-added callback
 * per device.
 */
#include "scripted_scanner.hpp"

#include <jpeglib.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

namespace quillora::testing {

namespace ic = platform::image_capture;
namespace objc = platform::objc;
using platform::ns::Error;
using platform::ns::Url;

// Encodes a 16×16 RGB image in memory at quality 90, and every row is the same. Red is seed*40 and
// green is 255-seed*40, both narrowed to unsigned char so they wrap modulo 256. Blue runs x*16
// across the row, from 0 to 240. For example, seed 2 gives red 80 and green 175.
std::string jpeg_fixture(int seed) {
  constexpr int kSide = 16;
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates `buffer` and sets `size` when compression finishes; the bytes are copied out
  // before `free` releases it.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = kSide;
  info.image_height = kSide;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(kSide * 3);
  for (int x = 0; x < kSide; ++x) {
    row[x * 3] = static_cast<unsigned char>(seed * 40);
    row[x * 3 + 1] = static_cast<unsigned char>(255 - seed * 40);
    row[x * 3 + 2] = static_cast<unsigned char>(x * 16);
  }
  // Writes the single prepared row once per scanline until all 16 rows are done.
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

// A unit exists only when the script gives its spec, and the unit-type list and unit selection
// rely on these null pointers to stand for absent units.
ScriptedScanner::ScriptedScanner(shell::MainLoop& loop, ScannerScript script) : loop_(loop), script_(std::move(script)) {
  if (script_.feeder) feeder_ = std::make_unique<ScriptedFeeder>(*script_.feeder);
  if (script_.flatbed) flatbed_ = std::make_unique<ScriptedFlatbed>(*script_.flatbed);
}

// Posted steps capture `shared_from_this()`, so the scanner must be owned by a shared_ptr and
// stays alive until its pending steps run.
template <class F>
void ScriptedScanner::deliver(F step) {
  if (script_.inline_callbacks) {
    step();
  } else {
    loop_.post(std::move(step));
  }
}

void ScriptedScanner::request_open_session() {
  log_.push_back("open");
  // A session error sends only the open callback, carrying that error. After a successful open,
  // readiness is delivered as a separate later step.
  deliver([self = shared_from_this()] {
    if (self->script_.session_error) {
      const Error error(*self->script_.session_error);
      objc::send_if_responds(self->delegate_, ic::kDidOpenSession, self.get(), &error);
      return;
    }
    objc::send_if_responds(self->delegate_, ic::kDidOpenSession, self.get(), nullptr);
    self->deliver([self] { objc::send_if_responds(self->delegate_, ic::kDidBecomeReady, self.get()); });
  });
}

void ScriptedScanner::request_close_session() {
  log_.push_back("close");
  deliver([self = shared_from_this()] {
    objc::send_if_responds(self->delegate_, ic::kDidCloseSession, self.get(), nullptr);
  });
}

platform::ns::Array<platform::ns::Number> ScriptedScanner::available_functional_unit_types() const {
  platform::ns::Array<platform::ns::Number> types;
  if (flatbed_) types.push_back(platform::ns::Number::with_unsigned_int(ic::kUnitFlatbed));
  if (feeder_) types.push_back(platform::ns::Number::with_unsigned_int(ic::kUnitDocumentFeeder));
  return types;
}

void ScriptedScanner::request_select_functional_unit(std::uint64_t type) {
  log_.push_back("select " + std::to_string(type));
  // A scripted unit error wins even when the unit exists. `selected_` changes only on success, so
  // a failed selection keeps the earlier unit. The delegate gets a null unit whenever there is an
  // error.
  deliver([self = shared_from_this(), type] {
    platform::ScannerFunctionalUnit* unit = nullptr;
    if (type == ic::kUnitDocumentFeeder) unit = self->feeder_.get();
    if (type == ic::kUnitFlatbed) unit = self->flatbed_.get();
    std::optional<Error> error;
    if (self->script_.unit_error) {
      error.emplace(*self->script_.unit_error);
    } else if (!unit) {
      error.emplace("The scanner has no such functional unit.");
    } else {
      self->selected_ = type;
    }
    objc::send_if_responds(self->delegate_, ic::kDidSelectUnit, self.get(), error ? nullptr : unit,
                           error ? &*error : nullptr);
  });
}

// Clearing `stopped_` lets a new scan run after a cancel or an end. The page count follows
// `selected_` at request time, and anything other than the feeder, including no selection, uses
// `flatbed_pages`.
void ScriptedScanner::request_scan() {
  log_.push_back("scan");
  stopped_ = false;
  const int pages = selected_ == ic::kUnitDocumentFeeder ? script_.feeder_pages : script_.flatbed_pages;
  deliver([self = shared_from_this(), pages] { self->scan_page(1, pages); });
}

void ScriptedScanner::cancel_scan() {
  log_.push_back("cancel");
  // Set at once rather than in the posted step, so any queued `scan_page` returns without further
  // callbacks.
  stopped_ = true;
  deliver([self = shared_from_this()] {
    const Error error("The scan was cancelled.");
    objc::send_if_responds(self->delegate_, ic::kDidCompleteScan, self.get(), &error);
  });
}

// `page` is 1-based and `done` counts pages already delivered. For example, with `jam_after` 2 and
// five feeder pages, pages 1 and 2 are delivered, and the call for page 3 ends with the jam error.
void ScriptedScanner::scan_page(int page, int pages) {
  if (stopped_) return;
  const int done = page - 1;
  const bool feeding = selected_ == ic::kUnitDocumentFeeder;
  if (script_.silent_after == done) {
    stopped_ = true;
    return;
  }
  if (script_.disconnect_after == done) {
    stopped_ = true;
    log_.push_back("removed");
    objc::send_if_responds(delegate_, ic::kDidRemoveDevice, this);
    return;
  }
  if (feeding && script_.jam_after == done) return end_scan("A paper jam stopped the scan.");
  if (page > pages) {
    // A feeder that delivered no page ends with `empty_feeder_error`, otherwise with success. The
    // glass ends with `glass_error` however many pages it gave.
    if (feeding) return end_scan(done == 0 ? std::optional(script_.empty_feeder_error) : std::nullopt);
    return end_scan(script_.glass_error);
  }

  // Sleeps on the thread that runs this step, which is the main loop's unless callbacks are
  // inline.
  if (script_.page_interval.count() > 0) std::this_thread::sleep_for(script_.page_interval);
  const auto folder = downloads_ ? downloads_->path() : std::nullopt;
  if (!folder) return end_scan("The scanner has no downloads folder.");
  // The first page is "<name>.jpg" and later ones "<name>-N.jpg", for example "doc-2.jpg".
  const auto file = *folder / (page == 1 ? document_name_ + ".jpg" : document_name_ + "-" + std::to_string(page) + ".jpg");
  // An unreadable page is still announced by URL, but no file is written and no bytes are
  // recorded.
  if (!script_.unreadable_pages.contains(page)) {
    written_.push_back(jpeg_fixture(page));
    std::ofstream(file, std::ios::binary) << written_.back();
  }
  const Url url = Url::file_url_with_path(file);
  objc::send_if_responds(delegate_, ic::kDidScanToUrl, this, &url);
  // Checked after the delegate returns, so a page the delegate moved or deleted stays out of
  // `left_behind_`.
  if (std::filesystem::exists(file)) left_behind_.push_back(file);
  deliver([self = shared_from_this(), page, pages] { self->scan_page(page + 1, pages); });
}

void ScriptedScanner::end_scan(const std::optional<std::string>& error) {
  stopped_ = true;
  std::optional<Error> reported;
  if (error) reported.emplace(*error);
  objc::send_if_responds(delegate_, ic::kDidCompleteScan, this, reported ? &*reported : nullptr);
}

namespace {

// `start` posts one add callback per device, in order, and `moreComing` is false only for the last
// one when `completes_` is set. `seen_` grows as each callback runs, so `devices()` lists only the
// devices reported so far and is empty before the first. With no devices, completion alone is
// reported, and only when `completes_` is set.
class ScriptedBrowser final : public platform::DeviceBrowser, public std::enable_shared_from_this<ScriptedBrowser> {
 public:
  ScriptedBrowser(shell::MainLoop& loop, std::vector<std::shared_ptr<platform::CaptureDevice>> devices, bool completes)
      : loop_(loop), devices_(std::move(devices)), completes_(completes) {}
  void set_delegate(objc::Object* delegate) override { delegate_ = delegate; }
  void set_browsed_device_type_mask(std::uint64_t mask) override { mask_ = mask; }
  void start() override {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      loop_.post([self = shared_from_this(), i] {
        const bool more = i + 1 < self->devices_.size() || !self->completes_;
        self->seen_ = i + 1;
        objc::send_if_responds(self->delegate_, ic::kDidAddDevice, self.get(), self->devices_[i].get(), more);
      });
    }
    if (devices_.empty() && completes_) {
      loop_.post([self = shared_from_this()] {
        objc::send_if_responds(self->delegate_, ic::kDidEnumerateDevices, self.get());
      });
    }
  }
  std::optional<platform::ns::Array<std::shared_ptr<platform::CaptureDevice>>> devices() const override {
    if (seen_ == 0) return std::nullopt;
    return platform::ns::Array<std::shared_ptr<platform::CaptureDevice>>(devices_.begin(), devices_.begin() + seen_);
  }

 private:
  shell::MainLoop& loop_;
  std::vector<std::shared_ptr<platform::CaptureDevice>> devices_;
  bool completes_;
  objc::Object* delegate_ = nullptr;
  std::uint64_t mask_ = 0;
  std::size_t seen_ = 0;  // the devices reported so far
};

}  // namespace

// Each call gives a fresh browser over the same shared device objects.
std::shared_ptr<platform::DeviceBrowser> ScriptedImageCapture::new_device_browser() {
  return std::make_shared<ScriptedBrowser>(loop_, devices_, completes_);
}

// Posts a marker step and blocks until it runs. If the loop refuses the post, it returns at once.
void settle(shell::MainLoop& loop) {
  std::promise<void> ran;
  if (loop.post([&ran] { ran.set_value(); })) ran.get_future().wait();
}

}  // namespace quillora::testing
