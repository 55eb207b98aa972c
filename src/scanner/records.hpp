#pragma once
// The records that the web interface and the scanner code exchange.

#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/call.hpp"
#include "shell/json.hpp"

namespace quillora::scanner {

// A scanner as both sides see it: an image-capture device's UUID, or "sane:" and the SANE
// device name; and the name shown to the teacher.
struct Device {
  std::string id;
  std::string name;
  bool operator==(const Device&) const = default;
};

enum class ColorMode { color, gray, bw };
enum class PaperSize { A4, A5, A3, Letter, Legal };
enum class ScanEngine { auto_, wia, naps2 };  // read, never consulted

struct ScanSettings {
  std::uint32_t dpi = 0;
  ColorMode color = ColorMode::color;
  PaperSize paper = PaperSize::A4;
  bool duplex = false;
  ScanEngine engine = ScanEngine::auto_;
  bool operator==(const ScanSettings&) const = default;
};

struct ScannerList {
  std::vector<Device> devices;
  bool naps2 = false;  // always false
};

boost::json::value to_json(const Device& device);
boost::json::value to_json(const ScannerList& list);

// The ScanEvent records, written as {"kind":"page","data":…} and {"kind":"status","message":…}.
boost::json::value page_event(std::string_view base64_jpeg);
boost::json::value status_event(std::string_view message);

// The event sink of one scan: the call's event channel. Failed sends are ignored.
class Sink {
 public:
  explicit Sink(std::shared_ptr<shell::EventSender> channel) : channel_(std::move(channel)) {}
  void status(std::string_view message) const;
  // Sends a page event with the JPEG bytes in Base64.
  void page(std::string_view jpeg_bytes) const;
  const std::shared_ptr<shell::EventSender>& channel() const { return channel_; }

 private:
  std::shared_ptr<shell::EventSender> channel_;
};

}  // namespace quillora::scanner

namespace quillora::json {

template <>
struct Reader<scanner::Device> {
  static Result<scanner::Device> read(const value& v);
};
template <>
struct Reader<scanner::ColorMode> {
  static Result<scanner::ColorMode> read(const value& v);
};
template <>
struct Reader<scanner::PaperSize> {
  static Result<scanner::PaperSize> read(const value& v);
};
template <>
struct Reader<scanner::ScanEngine> {
  static Result<scanner::ScanEngine> read(const value& v);
};
template <>
struct Reader<scanner::ScanSettings> {
  static Result<scanner::ScanSettings> read(const value& v);
};

}  // namespace quillora::json
