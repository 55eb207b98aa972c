/*
 * Decodes a JPEG held in memory into an 8-bit grey or RGB raster with libjpeg, bounding its memory
 * and scan count and sending every libjpeg error by longjmp back into decode. decode_jpeg calls
 * decode, which fills a plain Output; on success decode_jpeg hands the malloc'd samples to the
 * raster's owning pointer, and otherwise copies only the reason. CMYK and YCCK files are decoded a
 * row at a time into a scratch row and converted by from_cmyk.
 */
#include "scanner/orient/jpeg.hpp"

#include <jpeglib.h>
// (after jpeglib.h, which it needs)
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace quillora::scanner::orient {
namespace {

// libjpeg's own memory for one decoding. A progressive file keeps every coefficient of the
// page until its last scan (2 bytes a sample): a colour A4 page at 600 dots per inch needs
// about 105 MB of them.
constexpr long kMostDecoderMemory = 160L << 20;
// Encoders write about ten scans; each scan goes over the whole page again.
constexpr int kMostScans = 100;

// The error manager must stay the first member: escape and count_scans cast info->err, which
// points at errors, back to the whole Context.
struct Context {
  jpeg_error_mgr errors;
  jpeg_progress_mgr progress;
  std::jmp_buf escape;
  // Set only by count_scans, so that the setjmp branch can tell a refused scan count from an
  // ordinary error.
  bool too_large;
};

// Takes the place of error_exit and never returns into libjpeg: it jumps to the setjmp in decode,
// which then returns 1.
[[noreturn]] void escape(j_common_ptr info) { std::longjmp(reinterpret_cast<Context*>(info->err)->escape, 1); }
// Takes the place of output_message, so that warnings, such as those of a file cut short, go
// nowhere.
void say_nothing(j_common_ptr) {}
void count_scans(j_common_ptr info) {
  // libjpeg calls this monitor as it decodes; past kMostScans scans the file is marked too large
  // and decoding escapes.
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMostScans) {
    reinterpret_cast<Context*>(info->err)->too_large = true;
    escape(info);
  }
}

// Holds only plain values, so that the longjmp skips no destructor; on success samples is malloc'd
// and the caller owns it.
struct Output {
  unsigned char* samples;
  int width, height, components;
  Density density;
  Unread unread;
};

// Converts one row of CMYK samples (Adobe's files store the inks inverted) to colour or grey.
void from_cmyk(const JSAMPLE* cmyk, bool inverted, int width, int components, unsigned char* out) {
  for (int x = 0; x < width; ++x) {
    const JSAMPLE* p = cmyk + static_cast<std::size_t>(x) * 4;
    // Plain CMYK stores ink, so 255 - value is the paper left; Adobe's inverted values already are
    // that, e.g. inverted {255, 0, 255, 255} gives k = 255 and RGB 255, 0, 255.
    const int k = inverted ? p[3] : 255 - p[3];
    int rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = (inverted ? p[c] : 255 - p[c]) * k / 255;
    if (components == 1) {
      // The weights add up to 256, so the shift divides by 256: white (255 each) stays 255.
      out[x] = static_cast<unsigned char>((rgb[0] * 77 + rgb[1] * 150 + rgb[2] * 29) >> 8);
    } else {
      for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<unsigned char>(rgb[c]);
    }
  }
}

// JFIF codes 0, 1 and 2; any other code becomes none.
Density::Unit density_unit(int jfif_unit) {
  switch (jfif_unit) {
    case 0: return Density::Unit::aspect;
    case 1: return Density::Unit::per_inch;
    case 2: return Density::Unit::per_centimetre;
    default: return Density::Unit::none;
  }
}

// The decoding itself, free of objects with destructors: a libjpeg error leaves by longjmp.
bool decode(const unsigned char* data, std::size_t size, bool grey, int least_long_side, Output& out) {
  jpeg_decompress_struct info{};
  Context context{};
  info.err = jpeg_std_error(&context.errors);
  context.errors.error_exit = escape;
  context.errors.output_message = say_nothing;
  context.progress.progress_monitor = count_scans;
  // Volatile because both change after setjmp and are read after the longjmp, where a non-volatile
  // local's value would be indeterminate.
  unsigned char* volatile samples = nullptr;
  JSAMPLE* volatile cmyk_row = nullptr;
  // The scan cap and libjpeg running out of its allowed memory count as too large; any other error
  // counts as unreadable.
  if (setjmp(context.escape)) {
    const int code = context.errors.msg_code;
    out.unread = context.too_large || code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY ? Unread::too_large
                                                                                                  : Unread::unreadable;
    std::free(samples);
    std::free(cmyk_row);
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // libjpeg's allocations for this decoding are held to this limit; the codes it fails with past
  // it are those the setjmp branch maps to too large.
  info.mem->max_memory_to_use = kMostDecoderMemory;
  info.progress = &context.progress;
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  // The declared size is checked before anything is allocated for the pixels.
  if (!within_reach(info.image_width, info.image_height)) {
    out.unread = Unread::too_large;
    jpeg_destroy_decompress(&info);
    return false;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  const bool inverted = cmyk && info.saw_Adobe_marker;
  const int components = grey || info.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3;
  // CMYK files are asked for as CMYK even for grey output; from_cmyk does the conversion.
  info.out_color_space = cmyk ? JCS_CMYK : components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  const unsigned longer = std::max(info.image_width, info.image_height);
  unsigned reduction = 1;
  // Halves while the longer side stays at least least_long_side, up to 8: 7016 pixels with 1754
  // gives 3508, then 1754, so 4; 877 would be too short.
  while (least_long_side > 0 && reduction < 8 && longer / (reduction * 2) >= static_cast<unsigned>(least_long_side)) {
    reduction *= 2;
  }
  info.scale_num = 1;
  info.scale_denom = reduction;
  // From here output_width and output_height hold the reduced size.
  jpeg_start_decompress(&info);

  const std::size_t row_size = static_cast<std::size_t>(info.output_width) * components;
  samples = static_cast<unsigned char*>(std::malloc(row_size * info.output_height));
  if (cmyk) cmyk_row = static_cast<JSAMPLE*>(std::malloc(static_cast<std::size_t>(info.output_width) * 4));
  if (!samples || (cmyk && !cmyk_row)) {
    out.unread = Unread::out_of_memory;
    std::free(samples);
    std::free(cmyk_row);
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    unsigned char* line = samples + row_size * info.output_scanline;
    JSAMPROW target = cmyk ? cmyk_row : line;
    // Stops when libjpeg returns no row.
    if (jpeg_read_scanlines(&info, &target, 1) != 1) break;
    if (cmyk) from_cmyk(cmyk_row, inverted, static_cast<int>(info.output_width), components, line);
  }
  jpeg_finish_decompress(&info);
  out.samples = samples;
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.components = components;
  if (info.saw_JFIF_marker) {
    out.density.unit = density_unit(info.density_unit);
    const bool scaled = out.density.unit != Density::Unit::aspect;
    // Each pixel now spans reduction pixels of the file, so 600 dpi at 1/4 becomes 150; an aspect
    // ratio is unchanged.
    out.density.x = scaled ? info.X_density / reduction : info.X_density;
    out.density.y = scaled ? info.Y_density / reduction : info.Y_density;
  }
  std::free(cmyk_row);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

bool looks_like_jpeg(std::string_view bytes) { return bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF"; }

Decoding decode_jpeg(std::string_view bytes, bool grey, int least_long_side) {
  Output out{};
  Decoding decoding;
  if (!decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), grey, least_long_side, out)) {
    decoding.unread = out.unread;
    return decoding;
  }
  // The raster's deleter frees the malloc'd samples from here on.
  decoding.raster.samples.reset(out.samples);
  decoding.raster.width = out.width;
  decoding.raster.height = out.height;
  decoding.raster.components = out.components;
  decoding.raster.density = out.density;
  return decoding;
}

}  // namespace quillora::scanner::orient
