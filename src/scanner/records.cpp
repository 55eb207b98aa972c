/*
 * Converts scanner records to and from JSON. to_json and the two event builders produce objects
 * for the web interface. Sink forwards status and page events over the call's channel when it has
 * one. The Reader specialisations parse Device, the three enums and ScanSettings through
 * read_record and read_enum.
 */
#include "scanner/records.hpp"

#include "shell/base64.hpp"

namespace quillora::scanner {

boost::json::value to_json(const Device& device) {
  return boost::json::object{{"id", device.id}, {"name", device.name}};
}

boost::json::value to_json(const ScannerList& list) {
  boost::json::array devices;
  for (const auto& device : list.devices) devices.push_back(to_json(device));
  boost::json::object out;
  out["devices"] = std::move(devices);
  out["naps2"] = list.naps2;
  // Copies the list's naps2 flag into the answer as it stands.
  return out;
}

boost::json::value page_event(std::string_view base64_jpeg) {
  boost::json::object out;
  out["kind"] = "page";
  out["data"] = base64_jpeg;
  return out;
}

boost::json::value status_event(std::string_view message) {
  boost::json::object out;
  out["kind"] = "status";
  out["message"] = message;
  return out;
}

void Sink::status(std::string_view message) const {
  // With no channel the event is dropped, and nothing reports it.
  if (channel_) channel_->send(status_event(message));
}

void Sink::page(std::string_view jpeg_bytes) const {
  // Encodes the raw JPEG bytes as Base64 before building the event, so callers pass bytes, not
  // text.
  if (channel_) channel_->send(page_event(base64::encode(jpeg_bytes)));
}

}  // namespace quillora::scanner

namespace quillora::json {

using namespace scanner;

Result<Device> Reader<Device>::read(const value& v) {
  // The field types follow the order of the names, so "id" and "name" are both read as strings.
  auto fields = read_record<std::string, std::string>(v, "struct Device", {"id", "name"});
  if (!fields) return fields.failure();
  auto& [id, name] = *fields;
  return Device{std::move(id), std::move(name)};
}

Result<ColorMode> Reader<ColorMode>::read(const value& v) {
  // The count 3 must match the number of names given.
  return read_enum<ColorMode, 3>(v, "enum ColorMode", {"color", "gray", "bw"});
}

Result<PaperSize> Reader<PaperSize>::read(const value& v) {
  return read_enum<PaperSize, 5>(v, "enum PaperSize", {"A4", "A5", "A3", "Letter", "Legal"});
}

Result<ScanEngine> Reader<ScanEngine>::read(const value& v) {
  return read_enum<ScanEngine, 3>(v, "enum ScanEngine", {"auto", "wia", "naps2"});
}

Result<ScanSettings> Reader<ScanSettings>::read(const value& v) {
  // Types and names pair by position: "dpi" is read as uint32, "duplex" as bool, and so on.
  auto fields = read_record<std::uint32_t, ColorMode, PaperSize, bool, ScanEngine>(
      v, "struct ScanSettings", {"dpi", "color", "paper", "duplex", "engine"});
  if (!fields) return fields.failure();
  auto& [dpi, color, paper, duplex, engine] = *fields;
  return ScanSettings{dpi, color, paper, duplex, engine};
}

}  // namespace quillora::json
