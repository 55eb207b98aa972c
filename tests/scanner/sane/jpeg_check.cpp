/*
 * Decodes JPEG bytes with libjpeg into a Picture for tests, keeping the size, the component count,
 * the first step of luminance table 0 and every sample, row by row. A fatal libjpeg error calls
 * jump_out, which longjmps back into decode_into; decode_into then destroys the decoder and
 * reports failure. Any warning, such as libjpeg raises for truncated data, also marks the result
 * as broken. decode_jpeg turns a failure into an empty optional.
 */
#include "scanner/sane/jpeg_check.hpp"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace quillora::testing {

namespace {

struct Error {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Error keeps jpeg_error_mgr as its first member, so the err pointer libjpeg passes back can be
// cast to the whole Error to reach the jump buffer.
[[noreturn]] void jump_out(j_common_ptr info) { std::longjmp(reinterpret_cast<Error*>(info->err)->jump, 1); }
void quiet(j_common_ptr) {}

// Only trivially destructible objects live here: libjpeg leaves through longjmp.
bool decode_into(std::string_view bytes, Picture& picture) {
  jpeg_decompress_struct info;
  Error error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jump_out;
  error.manager.output_message = quiet;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  // Table 0 is filled in by reading the header; when it is absent, luma_quant0 stays 0.
  if (info.quant_tbl_ptrs[0]) picture.luma_quant0 = info.quant_tbl_ptrs[0]->quantval[0];
  jpeg_start_decompress(&info);
  picture.width = static_cast<int>(info.output_width);
  picture.height = static_cast<int>(info.output_height);
  picture.components = info.output_components;
  picture.samples.resize(static_cast<std::size_t>(picture.width) * picture.height * picture.components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.samples.data() +
                   static_cast<std::size_t>(info.output_scanline) * picture.width * picture.components;
    jpeg_read_scanlines(&info, &row, 1);
  }
  // A truncated file only warns: count it as broken.
  const bool whole = error.manager.num_warnings == 0;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return whole;
}

}  // namespace

std::optional<Picture> decode_jpeg(std::string_view bytes) {
  Picture picture;
  if (!decode_into(bytes, picture)) return std::nullopt;
  return picture;
}

}  // namespace quillora::testing
