/*
 * Gives this platform an image-capture service with no devices: each browser it makes reports a
 * complete, empty list as soon as it starts. Protocol declaration happens once per process,
 * however often load_protocols is called.
 */
#include "platform/image_capture.hpp"

#include <mutex>

namespace quillora::platform {

namespace image_capture {

void load_protocols() {
  static std::once_flag once;
  std::call_once(once, [] {
    objc::declare_protocol(kDeviceBrowserDelegate);
    objc::declare_protocol(kDeviceDelegate);
    objc::declare_protocol(kScannerDeviceDelegate);
  });
}

}  // namespace image_capture

namespace {

// A browser that never finds a device.
class EmptyBrowser final : public DeviceBrowser {
 public:
  void set_delegate(objc::Object* delegate) override { delegate_ = delegate; }
  void set_browsed_device_type_mask(std::uint64_t) override {}
  // The completion selector is sent synchronously inside start(), and only when the delegate
  // responds to it.
  void start() override { objc::send_if_responds(delegate_, image_capture::kDidEnumerateDevices, this); }
  std::optional<ns::Array<std::shared_ptr<CaptureDevice>>> devices() const override {
    return ns::Array<std::shared_ptr<CaptureDevice>>{};
  }

 private:
  objc::Object* delegate_ = nullptr;
};

class NoImageCapture final : public ImageCapture {
 public:
  std::shared_ptr<DeviceBrowser> new_device_browser() override { return std::make_shared<EmptyBrowser>(); }
};

}  // namespace

ImageCapture& system_image_capture() {
  // A function-local static, built on the first call and shared by every caller after.
  static NoImageCapture service;
  return service;
}

}  // namespace quillora::platform
