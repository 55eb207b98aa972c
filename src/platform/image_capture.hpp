#pragma once
// The system's image-capture service, as the scanner back end uses it: a device browser that
// finds scanners and tells when its list is complete, devices with sessions, scanner devices
// with functional units (document feeder, flatbed) and their settings, and file transfer of
// scanned pages into a folder. The service calls its delegates back on the main thread through
// the selectors below, each in the order the service defines: the browser's additions (the
// last with `moreComing` false) or its completion signal; for a device, the opened session,
// then readiness; a unit's selection; each page file; the end of the scan; the removal.
//
// Every call into the service, and every callback, happens on the main thread. Delegates are
// not retained by the objects they are set on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation.hpp"
#include "platform/objc.hpp"

namespace quillora::platform {

class DeviceBrowser;
class CaptureDevice;
class ScannerDevice;
class ScannerFunctionalUnit;

namespace image_capture {

// Browsed device types: scanners at every location.
inline constexpr std::uint64_t kScannerMask = 0x2;
inline constexpr std::uint64_t kLocationLocal = 0x100, kLocationShared = 0x200, kLocationBonjour = 0x400,
                               kLocationBluetooth = 0x800, kLocationRemote = 0xFE00;

// Functional unit types.
inline constexpr std::uint64_t kUnitFlatbed = 0, kUnitDocumentFeeder = 3;
// Pixel data types.
inline constexpr std::uint64_t kPixelBlackWhite = 0, kPixelGray = 1, kPixelRgb = 2;
// Transfer modes and measurement units.
inline constexpr std::uint64_t kTransferFileBased = 0;
inline constexpr std::uint64_t kMeasurementInches = 0;
// Document types.
inline constexpr std::uint64_t kDocumentA4 = 1, kDocumentUsLetter = 3, kDocumentUsLegal = 4, kDocumentA5 = 5,
                               kDocumentA3 = 11;

// The protocols of the service's delegates.
inline constexpr std::string_view kDeviceBrowserDelegate = "ICDeviceBrowserDelegate";
inline constexpr std::string_view kDeviceDelegate = "ICDeviceDelegate";
inline constexpr std::string_view kScannerDeviceDelegate = "ICScannerDeviceDelegate";

// Device browser delegate.
inline constexpr objc::Selector<void(DeviceBrowser*, CaptureDevice*, bool)> kDidAddDevice{
    "deviceBrowser:didAddDevice:moreComing:"};
inline constexpr objc::Selector<void(DeviceBrowser*, CaptureDevice*, bool)> kDidRemoveFromBrowser{
    "deviceBrowser:didRemoveDevice:moreGoing:"};
// The browser's list is complete (also when it holds no device).
inline constexpr objc::Selector<void(DeviceBrowser*)> kDidEnumerateDevices{"deviceBrowserDidEnumerateLocalDevices:"};

// Device delegate. A null error means success.
inline constexpr objc::Selector<void(CaptureDevice*, const ns::Error*)> kDidOpenSession{
    "device:didOpenSessionWithError:"};
inline constexpr objc::Selector<void(CaptureDevice*)> kDidBecomeReady{"deviceDidBecomeReady:"};
inline constexpr objc::Selector<void(CaptureDevice*, const ns::Error*)> kDidCloseSession{
    "device:didCloseSessionWithError:"};
inline constexpr objc::Selector<void(CaptureDevice*)> kDidRemoveDevice{"didRemoveDevice:"};

// Scanner device delegate.
inline constexpr objc::Selector<void(ScannerDevice*, ScannerFunctionalUnit*, const ns::Error*)> kDidSelectUnit{
    "scannerDevice:didSelectFunctionalUnit:error:"};
inline constexpr objc::Selector<void(ScannerDevice*, const ns::Url*)> kDidScanToUrl{"scannerDevice:didScanToURL:"};
inline constexpr objc::Selector<void(ScannerDevice*, const ns::Error*)> kDidCompleteScan{
    "scannerDevice:didCompleteScanWithError:"};

// Makes the delegate protocols known to the run time, as loading the service does.
void load_protocols();

}  // namespace image_capture

struct Size {
  double width = 0, height = 0;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// A functional unit of a scanner. Its kind is told by its class: DocumentFeederUnit,
// FlatbedUnit, or another.
class ScannerFunctionalUnit {
 public:
  virtual ~ScannerFunctionalUnit() = default;
  virtual ns::IndexSet supported_resolutions() const = 0;
  virtual void set_resolution(std::uint64_t dpi) = 0;
  virtual void set_pixel_data_type(std::uint64_t type) = 0;
  virtual ns::IndexSet supported_bit_depths() const = 0;
  virtual void set_bit_depth(std::uint64_t depth) = 0;
  virtual void set_measurement_unit(std::uint64_t unit) = 0;
  // Width and height in the measurement unit; either may be NaN.
  virtual Size physical_size() const = 0;
  virtual void set_scan_area(Rect area) = 0;
};

class DocumentFeederUnit : public ScannerFunctionalUnit {
 public:
  virtual ns::IndexSet supported_document_types() const = 0;
  virtual void set_document_type(std::uint64_t type) = 0;
  virtual bool supports_duplex_scanning() const = 0;
  virtual void set_duplex_scanning_enabled(bool enabled) = 0;
};

class FlatbedUnit : public ScannerFunctionalUnit {
 public:
  virtual ns::IndexSet supported_document_types() const = 0;
  virtual void set_document_type(std::uint64_t type) = 0;
};

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  virtual std::optional<std::string> uuid_string() const = 0;
  virtual std::optional<std::string> name() const = 0;
  virtual void set_delegate(objc::Object* delegate) = 0;
  // Leads to kDidOpenSession, then (on success) kDidBecomeReady.
  virtual void request_open_session() = 0;
  virtual void request_close_session() = 0;
};

class ScannerDevice : public CaptureDevice {
 public:
  virtual ns::Array<ns::Number> available_functional_unit_types() const = 0;
  // Leads to kDidSelectUnit.
  virtual void request_select_functional_unit(std::uint64_t type) = 0;
  virtual void set_transfer_mode(std::uint64_t mode) = 0;
  virtual void set_downloads_directory(const ns::Url& folder) = 0;
  virtual void set_document_name(const std::string& name) = 0;
  virtual void set_document_uti(const std::string& uti) = 0;
  // Leads to kDidScanToUrl for each page file, then kDidCompleteScan.
  virtual void request_scan() = 0;
  virtual void cancel_scan() = 0;
};

class DeviceBrowser {
 public:
  virtual ~DeviceBrowser() = default;
  virtual void set_delegate(objc::Object* delegate) = 0;
  virtual void set_browsed_device_type_mask(std::uint64_t mask) = 0;
  virtual void start() = 0;
  // The devices seen so far, or none.
  virtual std::optional<ns::Array<std::shared_ptr<CaptureDevice>>> devices() const = 0;
};

// The service.
class ImageCapture {
 public:
  virtual ~ImageCapture() = default;
  virtual std::shared_ptr<DeviceBrowser> new_device_browser() = 0;
};

// This system's service. Linux has none: its browser reports a complete, empty device list
// as soon as it starts.
ImageCapture& system_image_capture();

}  // namespace quillora::platform
