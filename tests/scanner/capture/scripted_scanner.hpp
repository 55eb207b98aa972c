#pragma once
// A scripted image-capture service for the tests: one browser over scripted scanner devices
// that have a document feeder and/or a flatbed with given capabilities, write small JPEG page
// files into the downloads folder and call their delegates on the (test) main thread in the
// service's order. A script can make the feeder come up empty, jam after some pages, refuse
// the session or the unit, disconnect, or fall silent.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/image_capture.hpp"
#include "shell/main_loop.hpp"

namespace quillora::testing {

// A small JPEG file, its colour told by `seed`.
std::string jpeg_fixture(int seed);

struct UnitSpec {
  std::vector<std::uint64_t> resolutions{150, 300, 600};
  std::vector<std::uint64_t> bit_depths{1, 8};
  std::vector<std::uint64_t> document_types{1, 3, 4, 5, 11};
  bool duplex = false;  // feeders only
  platform::Size physical{8.5, 14.0};
  std::uint64_t resolution = 72;  // the unit's own settings before a scan
  std::uint64_t bit_depth = 16;
};

// What a scan set on a unit.
struct UnitRecord {
  std::uint64_t resolution = 0;
  std::optional<std::uint64_t> pixel_data_type;
  std::uint64_t bit_depth = 0;
  std::optional<std::uint64_t> document_type;
  std::optional<bool> duplex;
  std::optional<std::uint64_t> measurement_unit;
  std::optional<platform::Rect> scan_area;
  bool operator==(const UnitRecord&) const = default;
};

// A unit that records its settings; Base is the kind of unit.
template <class Base>
class RecordingUnit : public Base {
 public:
  explicit RecordingUnit(UnitSpec spec) : spec_(std::move(spec)) {
    record_.resolution = spec_.resolution;
    record_.bit_depth = spec_.bit_depth;
  }
  platform::ns::IndexSet supported_resolutions() const override { return platform::ns::IndexSet(spec_.resolutions); }
  void set_resolution(std::uint64_t dpi) override { record_.resolution = dpi; }
  void set_pixel_data_type(std::uint64_t type) override { record_.pixel_data_type = type; }
  platform::ns::IndexSet supported_bit_depths() const override { return platform::ns::IndexSet(spec_.bit_depths); }
  void set_bit_depth(std::uint64_t depth) override { record_.bit_depth = depth; }
  void set_measurement_unit(std::uint64_t unit) override { record_.measurement_unit = unit; }
  platform::Size physical_size() const override { return spec_.physical; }
  void set_scan_area(platform::Rect area) override { record_.scan_area = area; }

  const UnitRecord& record() const { return record_; }
  const UnitSpec& spec() const { return spec_; }

 protected:
  UnitSpec spec_;
  UnitRecord record_;
};

class ScriptedFeeder final : public RecordingUnit<platform::DocumentFeederUnit> {
 public:
  using RecordingUnit::RecordingUnit;
  platform::ns::IndexSet supported_document_types() const override {
    return platform::ns::IndexSet(spec_.document_types);
  }
  void set_document_type(std::uint64_t type) override { record_.document_type = type; }
  bool supports_duplex_scanning() const override { return spec_.duplex; }
  void set_duplex_scanning_enabled(bool enabled) override { record_.duplex = enabled; }
};

class ScriptedFlatbed final : public RecordingUnit<platform::FlatbedUnit> {
 public:
  using RecordingUnit::RecordingUnit;
  platform::ns::IndexSet supported_document_types() const override {
    return platform::ns::IndexSet(spec_.document_types);
  }
  void set_document_type(std::uint64_t type) override { record_.document_type = type; }
};

// A unit of another kind (neither feeder nor flatbed).
class ScriptedOtherUnit final : public RecordingUnit<platform::ScannerFunctionalUnit> {
 public:
  using RecordingUnit::RecordingUnit;
};

struct ScannerScript {
  std::optional<std::string> uuid = "5C1E0A2B-0000-4000-8000-000000000001";
  std::optional<std::string> name = "Scripted Scanner";
  std::optional<UnitSpec> feeder;
  std::optional<UnitSpec> flatbed;
  int feeder_pages = 0;   // page files that the feeder delivers
  int flatbed_pages = 1;  // page files that the glass delivers
  // The error that ends a feeder scan that delivered no page.
  std::string empty_feeder_error = "The document feeder has no paper.";
  std::optional<std::string> glass_error;  // ends a glass scan
  std::optional<std::string> session_error;
  std::optional<std::string> unit_error;
  std::optional<int> jam_after;         // the feeder jams after this many pages
  std::optional<int> disconnect_after;  // the device goes away after this many pages
  std::optional<int> silent_after;      // nothing more comes after this many pages
  std::set<int> unreadable_pages;       // announced, but no file was written (1-based)
  std::chrono::milliseconds page_interval{0};  // the main thread is busy this long before each page
  // Call the delegate from inside the request (as the service may) instead of posting later.
  bool inline_callbacks = false;
};

class ScriptedScanner final : public platform::ScannerDevice,
                              public std::enable_shared_from_this<ScriptedScanner> {
 public:
  ScriptedScanner(shell::MainLoop& loop, ScannerScript script);

  std::optional<std::string> uuid_string() const override { return script_.uuid; }
  std::optional<std::string> name() const override { return script_.name; }
  void set_delegate(platform::objc::Object* delegate) override { delegate_ = delegate; }
  void request_open_session() override;
  void request_close_session() override;
  platform::ns::Array<platform::ns::Number> available_functional_unit_types() const override;
  void request_select_functional_unit(std::uint64_t type) override;
  void set_transfer_mode(std::uint64_t mode) override { transfer_mode_ = mode; }
  void set_downloads_directory(const platform::ns::Url& folder) override { downloads_ = folder; }
  void set_document_name(const std::string& name) override { document_name_ = name; }
  void set_document_uti(const std::string& uti) override { document_uti_ = uti; }
  void request_scan() override;
  void cancel_scan() override;

  // Read these on the main thread, or after `settle`.
  const std::vector<std::string>& log() const { return log_; }  // the requests, in order
  const ScriptedFeeder* feeder() const { return feeder_.get(); }
  const ScriptedFlatbed* flatbed() const { return flatbed_.get(); }
  std::uint64_t transfer_mode() const { return transfer_mode_; }
  const std::optional<platform::ns::Url>& downloads() const { return downloads_; }
  const std::string& document_name() const { return document_name_; }
  const std::string& document_uti() const { return document_uti_; }
  // Page files still there after the delegate was told of them.
  const std::vector<std::filesystem::path>& left_behind() const { return left_behind_; }
  // The bytes of the page files written, in order.
  const std::vector<std::string>& written() const { return written_; }

 private:
  template <class F>
  void deliver(F step);
  void scan_page(int page, int pages);
  void end_scan(const std::optional<std::string>& error);

  shell::MainLoop& loop_;
  ScannerScript script_;
  std::unique_ptr<ScriptedFeeder> feeder_;
  std::unique_ptr<ScriptedFlatbed> flatbed_;
  platform::objc::Object* delegate_ = nullptr;
  std::optional<std::uint64_t> selected_;
  std::uint64_t transfer_mode_ = 99;
  std::optional<platform::ns::Url> downloads_;
  std::string document_name_, document_uti_;
  std::vector<std::string> log_;
  std::vector<std::filesystem::path> left_behind_;
  std::vector<std::string> written_;
  bool stopped_ = false;  // silent, disconnected or cancelled: no more callbacks for this scan
};

// The service: a browser over the given devices, reported one by one (the last with
// `moreComing` false), or never reported complete.
class ScriptedImageCapture final : public platform::ImageCapture {
 public:
  ScriptedImageCapture(shell::MainLoop& loop, std::vector<std::shared_ptr<platform::CaptureDevice>> devices,
                       bool completes = true)
      : loop_(loop), devices_(std::move(devices)), completes_(completes) {}
  std::shared_ptr<platform::DeviceBrowser> new_device_browser() override;

 private:
  shell::MainLoop& loop_;
  std::vector<std::shared_ptr<platform::CaptureDevice>> devices_;
  bool completes_;
};

// Waits until every step that the loop had taken before this call has run.
void settle(shell::MainLoop& loop);

}  // namespace quillora::testing
