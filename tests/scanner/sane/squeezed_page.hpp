#pragma once
// A TIFF page that declares far more than it holds: white pixels in one strip, squeezed by a
// codec into a few hundred bytes, whatever size the page declares. For the conversion tests and
// the bounds benchmark.

#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quillora::testing {

// False when the page could not be written.
inline bool write_squeezed_page(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                std::uint16_t bits, std::uint16_t samples, std::uint16_t compression) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)), samples == 3 ? 0xFF : 0);
  bool written = true;
  for (std::uint32_t y = 0; y < height && written; ++y) written = TIFFWriteScanline(tif, line.data(), y, 0) == 1;
  TIFFClose(tif);
  return written;
}

}  // namespace quillora::testing
