/*
 * Reads the formats other than JPEG and PNG through Leptonica, checking the format and then the
 * header's size before decoding anything whole. Unknown formats, GIF and failures keep the default
 * reason, unreadable; only a size past kMostPixels gives too large.
 */
#include "scanner/orient/other_formats.hpp"

#include <algorithm>
#include <cstdint>

namespace quillora::scanner::orient {

PixDecoding read_other_format(std::string_view bytes) {
  silence_leptonica();
  PixDecoding decoding;
  constexpr std::size_t kLeastHeader = 12;  // Leptonica looks at this many bytes to tell the format
  if (bytes.size() < kLeastHeader) return decoding;
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  l_int32 format = IFF_UNKNOWN;
  if (findFileFormatBuffer(data, &format) != 0 || format == IFF_UNKNOWN || format == IFF_GIF) return decoding;
  l_int32 width = 0, height = 0, bits = 0, samples = 0;
  if (pixReadHeaderMem(data, bytes.size(), nullptr, &width, &height, &bits, &samples, nullptr) != 0) return decoding;
  // Negative sizes become 0, which within_reach refuses.
  if (!within_reach(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0)))) {
    decoding.unread = Unread::too_large;
    return decoding;
  }
  // A failed read leaves pix null with the reason still unreadable.
  decoding.pix.reset(pixReadMem(data, bytes.size()));
  return decoding;
}

}  // namespace quillora::scanner::orient
