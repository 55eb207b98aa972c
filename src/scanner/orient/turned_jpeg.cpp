/*
 * Encodes a page's rows with libjpeg as a JPEG turned by 180 degrees, straight into an open file
 * descriptor. A custom destination collects output in a 64 KiB buffer and passes each full buffer,
 * and the last partial one, to write_all; a failed write becomes a libjpeg error. The error
 * manager replaces libjpeg's exit with a longjmp back into encode and drops every message.
 * write_turned_jpeg allocates one output row, and encode refills it for each scanline from the
 * source row mirrored about the image's centre.
 */
#include "scanner/orient/turned_jpeg.hpp"

#include <jpeglib.h>
// (after jpeglib.h, which it needs)
#include <jerror.h>

#include <csetjmp>
#include <cstdio>
#include <string_view>
#include <vector>

#include "scanner/orient/files.hpp"

namespace quillora::scanner::orient {
namespace {

// libjpeg's destination: a buffer emptied into the file with write(2), so that a full disk is
// seen at the write that meets it.
struct Destination {
  // Must stay the first member: libjpeg hands back only this manager's address, and the callbacks
  // reinterpret it as the whole Destination.
  jpeg_destination_mgr manager;
  int fd;
  JOCTET buffer[1 << 16];
};

bool write_out(int fd, const JOCTET* data, std::size_t size) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(data), size)) == 0;
}

void start_buffer(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  destination->manager.next_output_byte = destination->buffer;
  // The whole 65536-byte buffer is free again after each start or flush.
  destination->manager.free_in_buffer = sizeof destination->buffer;
}

boolean empty_buffer(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  // libjpeg calls this only when the buffer is full, so all 65536 bytes are written. ERREXIT does
  // not return; it reaches escape.
  if (!write_out(destination->fd, destination->buffer, sizeof destination->buffer)) ERREXIT(info, JERR_FILE_WRITE);
  start_buffer(info);
  return TRUE;
}

void end_buffer(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  // Writes only the filled part: with 1000 bytes still free, 64536 are written.
  const std::size_t used = sizeof destination->buffer - destination->manager.free_in_buffer;
  if (!write_out(destination->fd, destination->buffer, used)) ERREXIT(info, JERR_FILE_WRITE);
}

struct Errors {
  // First member for the same reason: escape reinterprets info->err as the whole Errors.
  jpeg_error_mgr manager;
  std::jmp_buf escape;
};

// Replaces the standard error_exit, which would end the process, with a jump back to encode's
// setjmp.
[[noreturn]] void escape(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->escape, 1); }
void say_nothing(j_common_ptr) {}

// A resolution that JFIF can record: dots per inch or per centimetre, or the pixels' shape,
// each value from 1 to 65535.
void set_density(jpeg_compress_struct& info, const Density& density) {
  constexpr unsigned kMostDensity = 65535;
  // Runs after jpeg_set_defaults, so a value of 0 or 70000 leaves libjpeg's default density
  // unchanged.
  if (density.x == 0 || density.y == 0 || density.x > kMostDensity || density.y > kMostDensity) return;
  switch (density.unit) {
    case Density::Unit::none: return;
    case Density::Unit::aspect: info.density_unit = 0; break;
    case Density::Unit::per_inch: info.density_unit = 1; break;
    case Density::Unit::per_centimetre: info.density_unit = 2; break;
  }
  info.write_JFIF_header = TRUE;
  info.X_density = static_cast<UINT16>(density.x);
  info.Y_density = static_cast<UINT16>(density.y);
}

// The encoding itself, free of objects with destructors: a libjpeg error leaves by longjmp.
bool encode(int fd, Rows& rows, int quality, JSAMPLE* turned_row) {
  jpeg_compress_struct info{};
  Errors errors{};
  Destination destination{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = escape;
  errors.manager.output_message = say_nothing;
  // A nonzero return means escape jumped here from a later libjpeg call, which may have left info
  // half built. Destroying it frees libjpeg's memory.
  if (setjmp(errors.escape)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  destination.fd = fd;
  destination.manager.init_destination = start_buffer;
  destination.manager.empty_output_buffer = empty_buffer;
  destination.manager.term_destination = end_buffer;
  info.dest = &destination.manager;
  info.image_width = static_cast<JDIMENSION>(rows.width);
  info.image_height = static_cast<JDIMENSION>(rows.height);
  info.input_components = rows.components;
  info.in_color_space = rows.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  // TRUE caps the quantisation table values at 255 so that the file stays baseline.
  jpeg_set_quality(&info, quality, TRUE);
  set_density(info, rows.density);
  jpeg_start_compress(&info, TRUE);
  const int components = rows.components;
  while (info.next_scanline < info.image_height) {
    // Bottom row first: with a height of 3, scanlines 0, 1 and 2 read source rows 2, 1 and 0.
    const unsigned char* source = rows.row(rows.height - 1 - static_cast<int>(info.next_scanline));
    for (int x = 0; x < rows.width; ++x) {
      // Mirrors each row: with a width of 4, output pixel 0 takes source pixel 3, whose samples
      // start at 3 * components.
      const unsigned char* from = source + static_cast<std::size_t>(rows.width - 1 - x) * components;
      for (int c = 0; c < components; ++c) turned_row[static_cast<std::size_t>(x) * components + c] = from[c];
    }
    JSAMPROW row = turned_row;
    // One scanline per call, so the single row buffer can be refilled on the next pass.
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Flushes the remaining output through end_buffer, so a write failure here also returns false.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

bool write_turned_jpeg(int fd, Rows& rows, int quality) {
  // Room for exactly one row: width * components samples.
  std::vector<JSAMPLE> turned_row(static_cast<std::size_t>(rows.width) * rows.components);
  return encode(fd, rows, quality, turned_row.data());
}

}  // namespace quillora::scanner::orient
