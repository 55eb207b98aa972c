#include "scanner/orient/recognise.hpp"

#include <leptonica/allheaders.h>
#include <malloc.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <system_error>

#include "scanner/orient/files.hpp"
#include "scanner/orient/jpeg.hpp"
#include "scanner/orient/pix.hpp"
#include "scanner/orient/png.hpp"

namespace quillora::scanner::orient {

namespace {

constexpr double kA4LongSideInches = 297.0 / 25.4;

// The page as 8-bit grey with its longer side at about setup.long_side pixels. A JPEG is
// decoded at a reduced size and as luminance only, which is much faster than decoding it whole.
PixHandle read_grey(const std::filesystem::path& image, const Setup& setup) {
  std::string bytes;
  if (read_whole_file(image, bytes) != 0) return {};
  PixHandle pix;
  if (looks_like_jpeg(bytes)) {
    pix = decode_jpeg(bytes, true, setup.long_side);
  } else if (looks_like_png(bytes)) {
    pix = decode_png(bytes, true);
  } else {
    pix.reset(pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size()));
  }
  if (!pix) return {};
  bytes = std::string();

  if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
    // Transparent parts are paper.
    pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    if (!pix) return {};
  }
  if (pixGetDepth(pix.get()) == 32) {
    pix.reset(pixConvertRGBToLuminance(pix.get()));
  } else if (pixGetDepth(pix.get()) != 8 || pixGetColormap(pix.get())) {
    pix.reset(pixConvertTo8(pix.get(), 0));
  }
  if (!pix) return {};

  const int longer = std::max(pixGetWidth(pix.get()), pixGetHeight(pix.get()));
  const double factor = static_cast<double>(setup.long_side) / longer;
  if (factor < 0.95 || (setup.enlarge && factor > 1.05)) {
    pix.reset(pixScale(pix.get(), static_cast<float>(factor), static_cast<float>(factor)));
  }
  return pix;
}

// Ink is this many grey levels darker than the paper (the page's median level): more than
// any paper's grain, less than any pen's or pencil's stroke.
constexpr std::size_t kInkBelowPaper = 64;
// A page with fewer pixels of ink holds fewer than a few characters, far too little to count
// as upside down.
constexpr double kLeastInk = 400;

bool has_ink(Pix* grey) {
  constexpr int kSampling = 2;
  NUMA* histogram = pixGetGrayHistogram(grey, kSampling);
  if (!histogram) return true;
  std::array<double, 256> counts{};
  for (int level = 0; level < 256; ++level) {
    l_float32 count = 0;
    numaGetFValue(histogram, level, &count);
    counts[static_cast<std::size_t>(level)] = count;
  }
  numaDestroy(&histogram);

  const double total = std::accumulate(counts.begin(), counts.end(), 0.0);
  double darker = 0;
  std::size_t paper = 0;
  while (paper < 255 && (darker + counts[paper]) * 2 < total) darker += counts[paper++];
  const std::size_t ink_below = paper > kInkBelowPaper ? paper - kInkBelowPaper : 0;
  const double ink = std::accumulate(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(ink_below), 0.0);
  return ink * kSampling * kSampling >= kLeastInk;
}

// One Tesseract engine: made once per thread and kept for its later calls, since an engine
// may not be shared between threads and making one costs more than a small page's check.
class Engine {
  struct WordBox {
    int left, top, right, bottom;
  };

 public:
  // This thread's engine, or null when Tesseract or its data can't be used.
  static Engine* for_this_thread() {
    thread_local std::unique_ptr<Engine> engine;
    thread_local bool tried = false;
    if (!tried) {
      tried = true;
      auto made = std::make_unique<Engine>();
      if (made->start()) engine = std::move(made);
    }
    return engine.get();
  }

  std::optional<std::vector<Piece>> recognise(Pix* page, const Setup& setup) {
    const int dpi = static_cast<int>(
        std::lround(std::max(pixGetWidth(page), pixGetHeight(page)) / kA4LongSideInches));
    api_.SetVariable("tessedit_do_invert", setup.try_inverted ? "1" : "0");

    std::vector<Piece> pieces;
    std::vector<WordBox> flipped_words;
    bool read = read_words(tesseract::PSM_AUTO_OSD, page, dpi, setup, pieces, &flipped_words);
    if (read && !flipped_words.empty() && setup.second_pass != Setup::SecondPass::none) {
      // Orientation detection gives the whole page one orientation, so upright text on a page
      // that reads upside down is only found by reading the page again as it is stored.
      PixHandle rest(pixCopy(nullptr, page));
      if (rest && setup.second_pass == Setup::SecondPass::rest) {
        // What already read upside down needs no second reading: blank it out.
        for (const auto& word : flipped_words) {
          BOX* box = boxCreate(word.left, word.top, word.right - word.left, word.bottom - word.top);
          if (box) pixSetInRect(rest.get(), box);
          boxDestroy(&box);
        }
      }
      read = rest && read_words(tesseract::PSM_AUTO, rest.get(), dpi, setup, pieces, nullptr);
    }
    api_.Clear();
    malloc_trim(0);  // the page's images and results go back to the system (see turn)
    if (!read) return std::nullopt;
    return pieces;
  }

 private:
  bool start() {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(kTessdata) / "osd.traineddata", error)) {
      return false;  // without it nothing would ever be found upside down
    }
    static std::once_flag once;
    std::call_once(once, [] {
      // Tesseract's messages go to its debug file, a setting of the whole process: set it
      // before any engine starts.
      tesseract::TessBaseAPI quiet;
      quiet.SetVariable("debug_file", "/dev/null");
    });
    // Tesseract runs OpenMP loops inside a recognition, which would start a team of busy
    // threads for each check; several checks run at once on threads of their own, so each
    // keeps to its thread. The limit belongs to the calling thread.
    omp_set_max_active_levels(0);
    // No language correction: the word lists would bend what is read towards dictionary
    // words, and the check wants the text as it stands.
    std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
    std::vector<std::string> values = {"0", "0"};
    if (api_.Init(kTessdata, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) return false;
    api_.SetVariable("min_orientation_margin", "0");
    return true;
  }

  // Finds the page's blocks of text and their orientation (which recognition afterwards
  // reuses); true when any block reads upside down.
  bool any_block_upside_down() {
    std::unique_ptr<tesseract::PageIterator> blocks(api_.AnalyseLayout());
    if (!blocks || blocks->Empty(tesseract::RIL_BLOCK)) return false;
    do {
      tesseract::Orientation orientation = tesseract::ORIENTATION_PAGE_UP;
      tesseract::WritingDirection direction{};
      tesseract::TextlineOrder order{};
      float deskew = 0;
      blocks->Orientation(&orientation, &direction, &order, &deskew);
      if (orientation == tesseract::ORIENTATION_PAGE_DOWN) return true;
    } while (blocks->Next(tesseract::RIL_BLOCK));
    return false;
  }

  // Recognises the page and appends its confident words; with `flipped`, also collects the
  // boxes of the words that read upside down.
  bool read_words(tesseract::PageSegMode mode, Pix* page, int dpi, const Setup& setup,
                  std::vector<Piece>& pieces, std::vector<WordBox>* flipped) {
    api_.SetPageSegMode(mode);
    api_.SetImage(page);
    api_.SetSourceResolution(dpi);
    if (flipped && setup.layout_first && !any_block_upside_down()) {
      // No text can read upside down, so the answer is no whatever the upright text says:
      // the recognition itself, most of the work, is not needed.
      return true;
    }
    if (api_.Recognize(nullptr) != 0) return false;
    std::unique_ptr<tesseract::ResultIterator> words(api_.GetIterator());
    if (!words || words->Empty(tesseract::RIL_WORD)) return true;
    do {
      if (words->Empty(tesseract::RIL_WORD)) continue;
      if (words->Confidence(tesseract::RIL_WORD) < setup.least_confidence) continue;
      std::unique_ptr<char[]> text(words->GetUTF8Text(tesseract::RIL_WORD));
      if (!text) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!words->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
      tesseract::Orientation orientation = tesseract::ORIENTATION_PAGE_UP;
      tesseract::WritingDirection direction{};
      tesseract::TextlineOrder order{};
      float deskew = 0;
      words->Orientation(&orientation, &direction, &order, &deskew);
      Piece piece{text.get(), 0, 0};
      switch (orientation) {
        case tesseract::ORIENTATION_PAGE_UP:
          piece.top_left_x = left;
          piece.top_right_x = right;
          break;
        case tesseract::ORIENTATION_PAGE_DOWN:
          piece.top_left_x = right;
          piece.top_right_x = left;
          break;
        default:  // sideways: the reading direction's top edge is vertical
          piece.top_left_x = piece.top_right_x = orientation == tesseract::ORIENTATION_PAGE_RIGHT ? right : left;
          break;
      }
      if (piece.top_left_x > piece.top_right_x) {
        if (!flipped) continue;  // a second reading only supplies upright words
        flipped->push_back(WordBox{left, top, right, bottom});
      }
      pieces.push_back(std::move(piece));
    } while (words->Next(tesseract::RIL_WORD));
    return true;
  }

  tesseract::TessBaseAPI api_;
};

}  // namespace

std::optional<std::vector<Piece>> recognise(const std::filesystem::path& image, const Setup& setup) {
  silence_leptonica();
  Engine* engine = Engine::for_this_thread();
  if (!engine) return std::nullopt;
  auto page = read_grey(image, setup);
  if (!page) return std::nullopt;
  if (setup.skip_blank && !has_ink(page.get())) return std::vector<Piece>{};
  return engine->recognise(page.get(), setup);
}

}  // namespace quillora::scanner::orient
