#pragma once
// Small image files made for the page-check tests and benchmarks: JPEGs with a given resolution
// or scan script, and files whose header declares a far larger page than their data holds.

#include <cstddef>
#include <cstdio>
// (jpeglib.h needs size_t and FILE declared first)
#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillora::testing {

struct JpegMaking {
  int width = 16;
  int height = 16;
  int components = 1;  // 1 grey, 3 colour (sampled 4:4:4)
  bool progressive = false;
  // Progressive colour only: one scan for the DC coefficients, then one for each AC
  // coefficient of each component (190 scans), a script that no encoder chooses by itself.
  bool scan_per_coefficient = false;
  int density_unit = -1;  // JFIF: 0 pixel shape, 1 dots per inch, 2 dots per centimetre; -1 default
  int x_density = 0;
  int y_density = 0;
};

// A JPEG file of a grey ramp (so that the data is not all alike).
inline std::string make_jpeg(const JpegMaking& making) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(making.width);
  info.image_height = static_cast<JDIMENSION>(making.height);
  info.input_components = making.components;
  info.in_color_space = making.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  std::vector<jpeg_scan_info> scans;
  if (making.scan_per_coefficient) {
    jpeg_scan_info dc{};
    dc.comps_in_scan = info.num_components;
    for (int c = 0; c < info.num_components; ++c) dc.component_index[c] = c;
    scans.push_back(dc);
    for (int c = 0; c < info.num_components; ++c) {
      for (int k = 1; k < DCTSIZE2; ++k) {
        jpeg_scan_info ac{};
        ac.comps_in_scan = 1;
        ac.component_index[0] = c;
        ac.Ss = k;
        ac.Se = k;
        scans.push_back(ac);
      }
    }
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
  } else if (making.progressive) {
    jpeg_simple_progression(&info);
  }
  if (making.density_unit >= 0) {
    info.write_JFIF_header = TRUE;
    info.density_unit = static_cast<UINT8>(making.density_unit);
    info.X_density = static_cast<UINT16>(making.x_density);
    info.Y_density = static_cast<UINT16>(making.y_density);
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(making.width) * making.components);
  while (info.next_scanline < info.image_height) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<JSAMPLE>((i + info.next_scanline) * 7);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

// The JPEG file with its frame header changed to declare width x height (at most 65535 each).
inline std::string declaring(std::string jpeg, unsigned width, unsigned height) {
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) break;
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    const std::size_t length =
        static_cast<std::size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {  // baseline, extended, progressive
      jpeg[at + 5] = static_cast<char>(height >> 8);
      jpeg[at + 6] = static_cast<char>(height & 0xFF);
      jpeg[at + 7] = static_cast<char>(width >> 8);
      jpeg[at + 8] = static_cast<char>(width & 0xFF);
      return jpeg;
    }
    at += 2 + length;
  }
  throw std::runtime_error("no frame header");
}

inline void put_big_endian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

inline void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_big_endian(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_big_endian(out, static_cast<std::uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit grey PNG file whose header declares width x height, of which the data holds the
// first `rows` rows, white: a few hundred bytes for one row, 1.6 MB for 40000 x 40000.
inline std::string blank_png(std::uint32_t width, std::uint32_t height, std::uint32_t rows) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_big_endian(header, width);
  put_big_endian(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, grey, deflate, no filter, no interlace
  put_chunk(png, "IHDR", header);
  std::string row(static_cast<std::size_t>(width) + 1, '\xFF');
  row[0] = '\0';  // no filter
  z_stream stream{};
  deflateInit(&stream, Z_BEST_COMPRESSION);
  std::string compressed;
  char buffer[1 << 16];
  for (std::uint32_t y = 0; y <= rows; ++y) {
    const bool last = y == rows;
    stream.next_in = reinterpret_cast<Bytef*>(last ? nullptr : row.data());
    stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  put_chunk(png, "IDAT", compressed);
  put_chunk(png, "IEND", "");
  return png;
}

inline void put_little_endian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An 8-bit grey TIFF file whose header declares width x height, with 16 bytes of data.
inline std::string tiff_declaring(std::uint32_t width, std::uint32_t height) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  constexpr std::uint32_t kEntries = 8;
  constexpr std::uint32_t kData = 8 + 2 + kEntries * 12 + 4;  // after the header and the directory
  const Entry entries[kEntries] = {
      {256, kLong, width},  {257, kLong, height}, {258, kShort, 8}, {259, kShort, 1},  // no compression
      {262, kShort, 1},  // black is zero
      {273, kLong, kData}, {278, kLong, height},  {279, kLong, 16},
  };
  std::string tiff = "II";
  put_little_endian(tiff, 42, 2);
  put_little_endian(tiff, 8, 4);
  put_little_endian(tiff, kEntries, 2);
  for (const auto& e : entries) {
    put_little_endian(tiff, e.tag, 2);
    put_little_endian(tiff, e.type, 2);
    put_little_endian(tiff, 1, 4);
    put_little_endian(tiff, e.value, e.type == kShort ? 2 : 4);
    if (e.type == kShort) put_little_endian(tiff, 0, 2);
  }
  put_little_endian(tiff, 0, 4);  // no further directory
  tiff += std::string(16, '\x80');
  return tiff;
}

}  // namespace quillora::testing
