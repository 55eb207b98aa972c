// The delegate that the image-capture service calls back, and the main-thread steps of the
// back end. Everything here runs on the main thread.

#include <system_error>

#include "platform/delegate_class.hpp"
#include "scanner/macos/backend.hpp"
#include "scanner/macos/unit_settings.hpp"
#include "shell/files.hpp"

namespace quillora::scanner::macos {

namespace ic = platform::image_capture;
namespace objc = platform::objc;
using platform::CaptureDevice;
using platform::DeviceBrowser;
using platform::ScannerDevice;
using platform::ScannerFunctionalUnit;
using platform::ns::Error;
using platform::ns::Url;

// The sentence StartStep answers when none of the browser's scanners has the requested id.
constexpr const char* kUnavailable = "That scanner isn't available any more. Refresh and try again.";

namespace {

// The delegate's methods, as the service calls them.

Delegate self_of(objc::Object* self) { return Delegate(self); }

void did_add_device(objc::Object* self, DeviceBrowser*, CaptureDevice*, bool more_coming) {
  // more_coming false ends a batch of additions. It counts as a complete list, like the
  // enumeration callback, and the flag is never cleared.
  if (!more_coming) self_of(self).state().enumerated = true;
}

// A scan's device going away is handled by did_remove_device, which ends the job.
void did_remove_from_browser(objc::Object*, DeviceBrowser*, CaptureDevice*, bool) {}

void did_enumerate_devices(objc::Object* self, DeviceBrowser*) { self_of(self).state().enumerated = true; }

// A failed session opening ends the job with the service's description. Success only reports
// progress; the unit is chosen once the device becomes ready.
void did_open_session(objc::Object* self, CaptureDevice*, const Error* error) {
  const Delegate delegate = self_of(self);
  if (error) {
    delegate.finish(Delegate::describe(*error));
  } else {
    delegate.status("Connected to the scanner…");
  }
}

void did_become_ready(objc::Object* self, CaptureDevice*) {
  const Delegate delegate = self_of(self);
  bool tried_glass = false;
  {
    auto job = delegate.state().current_job.hold();
    // Acts only for a job still Idle, so a repeated ready callback after a unit was requested does
    // nothing.
    if (!*job || (*job)->job_step != JobStep::Idle) return;
    tried_glass = (*job)->tried_glass;
  }
  // The feeder comes first unless the job has already fallen back to the glass, then the flatbed.
  // With neither offered, the feeder is asked for anyway, so any refusal arrives through
  // did_select_unit.
  if (!tried_glass && delegate.has_unit(ic::kUnitDocumentFeeder)) {
    delegate.request_unit(ic::kUnitDocumentFeeder);
  } else if (delegate.has_unit(ic::kUnitFlatbed)) {
    delegate.request_unit(ic::kUnitFlatbed);
  } else {
    delegate.request_unit(ic::kUnitDocumentFeeder);
  }
}

void did_close_session(objc::Object*, CaptureDevice*, const Error*) {}

// A disconnect ends the job with a sentence; without a job, finish does nothing.
void did_remove_device(objc::Object* self, CaptureDevice*) { self_of(self).finish("The scanner was disconnected."); }

void did_select_unit(objc::Object* self, ScannerDevice*, ScannerFunctionalUnit* unit, const Error* error) {
  const Delegate delegate = self_of(self);
  auto job = delegate.state().current_job.hold();
  // Answers that don't match an outstanding unit request are ignored; only such a job moves on to
  // Scanning.
  if (!*job || (*job)->job_step != JobStep::UnitRequested) return;
  if (error) {
    // The hold is let go before finish, because finish holds the cell itself.
    job.release();
    delegate.finish(Delegate::describe(*error));
    return;
  }
  (*job)->job_step = JobStep::Scanning;
  const std::filesystem::path dir = (*job)->job_dir;
  const ScanSettings settings = (*job)->job_settings;
  const std::shared_ptr<ScannerDevice> device = (*job)->job_device;
  // The fields are copied out and the hold let go before the device calls, because status below
  // holds the cell again.
  job.release();

  // A null unit takes no settings, as a message to nil does nothing.
  if (unit) {
    if (auto text = apply_unit_settings(*unit, settings)) delegate.status(std::move(*text));
  }
  // File-based transfer into the job's folder: each page arrives as a JPEG file and is reported
  // through did_scan_to_url.
  device->set_transfer_mode(ic::kTransferFileBased);
  device->set_downloads_directory(Url::file_url_with_path(dir));
  device->set_document_name("page");
  device->set_document_uti("public.jpeg");
  device->request_scan();
}

void did_scan_to_url(objc::Object* self, ScannerDevice*, const Url* url) {
  const Delegate delegate = self_of(self);
  // A missing URL or path is ignored.
  const auto path = url ? url->path() : std::nullopt;
  if (!path) return;
  std::string bytes;
  // The file is deleted whether or not it was read. A failed read only sends a status, and the
  // scan goes on.
  const int unread = shell::read_whole_file(*path, bytes);
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
  if (unread != 0) {
    delegate.status("Couldn't read a scanned page. Scan it again.");
    return;
  }
  auto job = delegate.state().current_job.hold();
  if (!*job) return;
  // The count is also what did_complete_scan checks to decide on the glass fallback. The first
  // page sends its Page, then "Scanned page 1".
  const std::uint32_t page = ++(*job)->job_pages;
  (*job)->job_sender.send(Msg{Msg::Page{std::move(bytes)}});
  (*job)->job_sender.send(Msg{Msg::Status{"Scanned page " + std::to_string(page)}});
}

void did_complete_scan(objc::Object* self, ScannerDevice*, const Error* error) {
  const Delegate delegate = self_of(self);
  auto job = delegate.state().current_job.hold();
  if (!*job || (*job)->job_step != JobStep::Scanning) return;
  if ((*job)->job_pages != 0) {
    job.release();
    delegate.finish(std::nullopt);  // pages came: a reported error (a jam) is not shown
    return;
  }
  // A feeder scan that gave no pages retries once from the glass when a flatbed is offered.
  // tried_glass stops a second retry and makes did_become_ready skip the feeder.
  if ((*job)->job_unit == ic::kUnitDocumentFeeder && !(*job)->tried_glass) {
    (*job)->tried_glass = true;
    job.release();
    if (delegate.has_unit(ic::kUnitFlatbed)) {
      delegate.status("Feeder empty — scanning from the glass…");
      delegate.request_unit(ic::kUnitFlatbed);
      return;
    }
  } else {
    job.release();
  }
  // Reached when the glass retry is not possible or already used. The job ends with the service's
  // error, or with none, which the command turns into 0 pages.
  delegate.finish(error ? std::optional<std::string>(Delegate::describe(*error)) : std::nullopt);
}

platform::DelegateClass<DelegateState>& delegate_class() {
  // A function-local static, so the class is registered once, on the first call.
  static platform::DelegateClass<DelegateState> cls(
      "quillora_lib::scanner::macos", "Delegate",
      {
          platform::protocol_member("NSObject"),
          platform::protocol_member(ic::kDeviceBrowserDelegate),
          platform::method_member(ic::kDidAddDevice, &did_add_device),
          platform::method_member(ic::kDidRemoveFromBrowser, &did_remove_from_browser),
          platform::method_member(ic::kDidEnumerateDevices, &did_enumerate_devices),
          platform::protocol_member(ic::kDeviceDelegate),
          platform::method_member(ic::kDidOpenSession, &did_open_session),
          platform::method_member(ic::kDidBecomeReady, &did_become_ready),
          platform::method_member(ic::kDidCloseSession, &did_close_session),
          platform::method_member(ic::kDidRemoveDevice, &did_remove_device),
          platform::protocol_member(ic::kScannerDeviceDelegate),
          platform::method_member(ic::kDidSelectUnit, &did_select_unit),
          platform::method_member(ic::kDidScanToUrl, &did_scan_to_url),
          platform::method_member(ic::kDidCompleteScan, &did_complete_scan),
      });
  return cls;
}

}  // namespace

// Delegate

objc::Ref Delegate::make() { return delegate_class().make(std::make_unique<DelegateState>()); }

const std::string& Delegate::class_name() { return delegate_class().name(); }

DelegateState& Delegate::state() const { return delegate_class().state(object_); }

// Sends nothing without a job, so callbacks that come after finish stay silent.
void Delegate::status(std::string text) const {
  auto job = state().current_job.hold();
  if (*job) (*job)->job_sender.send(Msg{Msg::Status{std::move(text)}});
}

// Records the step and unit under the hold, then asks the device with the hold let go, so the cell
// is not held across the service call.
void Delegate::request_unit(std::uint64_t type) const {
  std::shared_ptr<ScannerDevice> device;
  {
    auto job = state().current_job.hold();
    if (!*job) return;
    (*job)->job_step = JobStep::UnitRequested;
    (*job)->job_unit = type;
    device = (*job)->job_device;
  }
  device->request_select_functional_unit(type);
}

// Copies the device out under the hold, then compares each offered type as an unsigned value.
bool Delegate::has_unit(std::uint64_t type) const {
  std::shared_ptr<ScannerDevice> device;
  {
    auto job = state().current_job.hold();
    if (!*job) return false;
    device = (*job)->job_device;
  }
  for (const auto& available : device->available_functional_unit_types()) {
    if (available.unsigned_value() == type) return true;
  }
  return false;
}

// Takes the job out of the cell first, so a later finish finds nothing and sends no second Done;
// cancel_step after did_complete_scan is an example.
void Delegate::finish(std::optional<std::string> error) const {
  std::optional<Job> ending;
  {
    auto job = state().current_job.hold();
    ending.swap(*job);
  }
  if (!ending) return;
  ending->job_sender.send(Msg{Msg::Done{std::move(error)}});
  // Dropping `ending` afterwards releases the device and closes the channel. Done is queued before
  // that, so the command reads it before the close.
  ending->job_device->request_close_session();
}

std::string Delegate::describe(const Error& error) { return error.localized_description(); }

// Empty when the browser has no device list; devices that are not scanners are filtered out by
// their dynamic type.
std::vector<std::shared_ptr<ScannerDevice>> Delegate::scanners(DeviceBrowser& browser) {
  std::vector<std::shared_ptr<ScannerDevice>> found;
  auto devices = browser.devices();
  if (!devices) return found;
  for (const auto& device : *devices) {
    if (auto scanner = std::dynamic_pointer_cast<ScannerDevice>(device)) found.push_back(std::move(scanner));
  }
  return found;
}

// State

shell::ExclusiveCell<std::optional<State>>& state_cell() {
  // thread_local, so each thread that reaches this gets its own cell. The steps run only on the
  // main thread, which on_main checks.
  thread_local shell::ExclusiveCell<std::optional<State>> cell("the image-capture state");
  return cell;
}

State make_state(platform::ImageCapture& service) {
  // The protocols are loaded before the delegate class, which names them, is registered.
  ic::load_protocols();
  State state{service.new_device_browser(), Delegate::make()};
  state.browser->set_delegate(state.delegate.get());
  // Browses scanners at every location kind listed. start begins the enumeration that sets
  // `enumerated` through did_enumerate_devices or did_add_device.
  state.browser->set_browsed_device_type_mask(ic::kScannerMask | ic::kLocationLocal | ic::kLocationShared |
                                              ic::kLocationBonjour | ic::kLocationBluetooth | ic::kLocationRemote);
  state.browser->start();
  return state;
}

platform::ImageCapture& service_of(const shell::App& app) {
  auto* service = app.get<platform::ImageCapture>();
  // An ImageCapture placed in the app is used before the system's.
  return service ? *service : platform::system_image_capture();
}

// Steps

bool enumerated_step(DeviceBrowser&, Delegate delegate) { return delegate.state().enumerated; }

std::vector<Device> list_step(DeviceBrowser& browser, Delegate) {
  std::vector<Device> devices;
  for (const auto& scanner : Delegate::scanners(browser)) {
    auto id = scanner->uuid_string();
    auto name = scanner->name();
    // Scanners lacking an id or a name are left out of the list.
    if (id && name) devices.push_back(Device{std::move(*id), std::move(*name)});
  }
  return devices;
}

std::optional<std::string> StartStep::operator()(DeviceBrowser& browser, Delegate delegate) {
  std::shared_ptr<ScannerDevice> device;
  for (auto& scanner : Delegate::scanners(browser)) {
    // Compares an optional id with the requested one, so a scanner without an id never matches.
    if (scanner->uuid_string() == device_id) {
      device = std::move(scanner);
      break;
    }
  }
  if (!device) return kUnavailable;
  // The device's callbacks come to the same delegate object that the browser uses.
  device->set_delegate(delegate.object());
  std::optional<Job> replaced;  // a job still there is dropped without a message
  {
    auto job = delegate.state().current_job.hold();
    replaced.swap(*job);
    *job = Job{dir, settings, device, std::move(sender)};
  }
  // The old job is dropped with the hold let go, which releases its device and closes its channel,
  // so its command sees the close.
  replaced.reset();
  // The session request starts the chain that continues with did_open_session, did_become_ready,
  // did_select_unit, did_scan_to_url and did_complete_scan.
  device->request_open_session();
  return std::nullopt;
}

void cancel_step(DeviceBrowser&, Delegate delegate) {
  std::shared_ptr<ScannerDevice> device;
  {
    auto job = delegate.state().current_job.hold();
    if (*job) device = (*job)->job_device;
  }
  // Cancels only when there is a job. finish then empties the cell, so later callbacks for this
  // scan find no job.
  if (device) device->cancel_scan();
  delegate.finish(std::string());  // nobody reads it: the command has stopped listening
}

}  // namespace quillora::scanner::macos
