/*
 * Finds embedded web files through the build-time perfect hash, Brotli-decodes their bytes on
 * demand and gathers a page's policy hashes. A lookup hashes the key once, uses g to pick its
 * bucket's displacement, computes the slot and then compares the stored key, so an absent key
 * yields null instead of whichever entry owns that slot. Decompression feeds the decoder
 * 4,096-byte input chunks and drains it through a 4,096-byte buffer, answering nothing on a
 * decoder error, on a truncated stream or when bytes follow the end of the stream.
 */
#include "app/embedded_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace quillora::app::embedded {
namespace {

constexpr std::size_t kBufferSize = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Appends the hashes of the first entry whose page matches; with no match, out comes back
// unchanged. out is taken by value so a caller can seed it.
std::vector<std::string_view> page_hashes(std::span<const PageHashes> pages, std::string_view page,
                                          std::vector<std::string_view> out) {
  for (const auto& entry : pages) {
    if (entry.page == page) {
      out.insert(out.end(), entry.hashes.begin(), entry.hashes.end());
      break;
    }
  }
  return out;
}

}  // namespace

const Entry* find(const Table& table, std::string_view key) {
  // Either array being empty would make the modulo below divide by zero.
  if (table.entries.empty() || table.displacements.empty()) return nullptr;
  const KeyHash h = hash_key(key, table.hash_key);
  // For example, with 8 displacements and g = 21, the key uses bucket 21 % 8 = 5.
  const Displacement& d = table.displacements[h.g % table.displacements.size()];
  // Every key lands on some slot, so only the key comparison below rejects keys that are not in
  // the table.
  const Entry& entry = table.entries[slot(h, d, table.entries.size())];
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::string out;
  // The compressed size is only a lower guess for the output, which usually grows past it.
  out.reserve(compressed.size());
  std::array<std::uint8_t, kBufferSize> buffer;
  std::size_t offset = 0;
  // The decoder reads the stored bytes through a window of at most 4,096 bytes at a time.
  std::size_t available_in = 0;
  const std::uint8_t* next_in = nullptr;
  for (;;) {
    // Hands over a new chunk only after the decoder has used up the previous one; offset counts
    // the bytes handed over so far.
    if (available_in == 0 && offset < compressed.size()) {
      next_in = compressed.data() + offset;
      available_in = std::min(kBufferSize, compressed.size() - offset);
      offset += available_in;
    }
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appends whatever the decoder wrote in this round, which may be nothing.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream are damage as well.
        if (available_in != 0 || offset != compressed.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Loops again with an empty output buffer.
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset == compressed.size()) return std::nullopt;  // the stream is cut short
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::string> lookup(const Table& table, std::string_view key) {
  const Entry* entry = find(table, key);
  if (entry == nullptr) return std::nullopt;
  return decompress(entry->bytes);
}

std::vector<std::string_view> script_hashes(const Table& table, std::string_view page) {
  // The table's global script hashes come first, then the page's inline-script hashes.
  std::vector<std::string_view> out(table.script_hashes.begin(), table.script_hashes.end());
  return page_hashes(table.page_script_hashes, page, std::move(out));
}

std::vector<std::string_view> style_hashes(const Table& table, std::string_view page) {
  // Styles have no global list, so only the page's own hashes are collected.
  return page_hashes(table.page_style_hashes, page, {});
}

}  // namespace quillora::app::embedded
