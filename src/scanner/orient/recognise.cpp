#include "scanner/orient/recognise.hpp"

#include <leptonica/allheaders.h>
#include <malloc.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "scanner/orient/grey_page.hpp"
#include "scanner/orient/pix.hpp"
#include "shell/files.hpp"

namespace quillora::scanner::orient {

namespace {

constexpr double kA4LongSideInches = 297.0 / 25.4;

// One Tesseract engine: made once per thread and kept for its later calls, since an engine
// may not be shared between threads and making one costs more than a small page's check.
class Engine {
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

    // 1. Read the page in the orientation that orientation detection finds for it.
    std::vector<Piece> pieces;
    FirstReading first;
    bool read = read_words(tesseract::PSM_AUTO_OSD, page, dpi, setup, pieces, &first);
    // 2. Orientation detection gives the whole page one orientation, so upright text on a
    //    page that reads upside down is only found by a second reading. Upright text only
    //    ever lowers the flipped share, so once the page can't count as upside down the
    //    second reading can't change that and is left out (or stopped).
    if (read && reads_upside_down(pieces)) {
      switch (setup.second_pass) {
        case Setup::SecondPass::none:
          break;
        case Setup::SecondPass::unsure:
          read_unsure_upright(page, dpi, setup, first.unsure, pieces);
          break;
        case Setup::SecondPass::whole:
        case Setup::SecondPass::rest: {
          PixHandle rest(pixCopy(nullptr, page));
          if (rest && setup.second_pass == Setup::SecondPass::rest) {
            // What already read upside down needs no second reading: blank it out.
            for (const auto& word : first.flipped) {
              BOX* box = boxCreate(word.left, word.top, word.right - word.left, word.bottom - word.top);
              if (box) pixSetInRect(rest.get(), box);
              boxDestroy(&box);
            }
          }
          read = rest && read_words(tesseract::PSM_AUTO, rest.get(), dpi, setup, pieces, nullptr);
          break;
        }
      }
    }
    api_.Clear();
    if (!setup.keep_memory) malloc_trim(0);
    if (!read) return std::nullopt;
    return pieces;
  }

 private:
  struct Box {
    int left, top, right, bottom;
  };
  // What the first reading leaves for the second: the boxes of the words that read upside
  // down, and of the runs of words on one line that were read without confidence.
  struct FirstReading {
    std::vector<Box> flipped;
    std::vector<Box> unsure;
  };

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

  // Recognises the page and appends its confident words; with `first`, also collects the
  // boxes that a second reading needs.
  bool read_words(tesseract::PageSegMode mode, Pix* page, int dpi, const Setup& setup,
                  std::vector<Piece>& pieces, FirstReading* first) {
    api_.SetPageSegMode(mode);
    api_.SetImage(page);
    api_.SetSourceResolution(dpi);
    if (first && setup.layout_first && !any_block_upside_down()) {
      // No text can read upside down, so the answer is no whatever the upright text says:
      // the recognition itself, most of the work, is not needed.
      return true;
    }
    if (api_.Recognize(nullptr) != 0) return false;
    std::unique_ptr<tesseract::ResultIterator> words(api_.GetIterator());
    if (!words || words->Empty(tesseract::RIL_WORD)) return true;
    std::optional<Box> run;  // the unsure words so far on this line, next to each other
    const auto end_run = [&] {
      if (run && first) first->unsure.push_back(*run);
      run.reset();
    };
    do {
      if (words->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) end_run();
      if (words->Empty(tesseract::RIL_WORD)) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!words->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
      if (words->Confidence(tesseract::RIL_WORD) < setup.least_confidence) {
        run = run ? Box{std::min(run->left, left), std::min(run->top, top), std::max(run->right, right),
                        std::max(run->bottom, bottom)}
                  : Box{left, top, right, bottom};
        continue;
      }
      end_run();
      std::unique_ptr<char[]> text(words->GetUTF8Text(tesseract::RIL_WORD));
      if (!text) continue;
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
        if (!first) continue;  // a second reading only supplies upright words
        first->flipped.push_back(Box{left, top, right, bottom});
      }
      pieces.push_back(std::move(piece));
    } while (words->Next(tesseract::RIL_WORD));
    end_run();
    return true;
  }

  // Reads each run of unsure words again the way the page is stored and appends the confident
  // words as upright text. Text that reads upright on a page that reads upside down is read
  // by orientation detection's reading as unsure words; everything else the first reading
  // already counted, or is no text. Stops as soon as the page can't count as upside down.
  void read_unsure_upright(Pix* page, int dpi, const Setup& setup, const std::vector<Box>& unsure,
                           std::vector<Piece>& pieces) {
    // A little paper around each run, so that no stroke is cut.
    constexpr int kMargin = 3;
    api_.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    api_.SetImage(page);
    api_.SetSourceResolution(dpi);
    const int width = pixGetWidth(page);
    const int height = pixGetHeight(page);
    for (const auto& run : unsure) {
      const int left = std::max(0, run.left - kMargin);
      const int top = std::max(0, run.top - kMargin);
      const int right = std::min(width, run.right + kMargin);
      const int bottom = std::min(height, run.bottom + kMargin);
      if (right <= left || bottom <= top) continue;
      api_.SetRectangle(left, top, right - left, bottom - top);
      if (api_.Recognize(nullptr) != 0) continue;
      std::unique_ptr<tesseract::ResultIterator> words(api_.GetIterator());
      if (!words || words->Empty(tesseract::RIL_WORD)) continue;
      do {
        if (words->Empty(tesseract::RIL_WORD)) continue;
        if (words->Confidence(tesseract::RIL_WORD) < setup.least_confidence) continue;
        std::unique_ptr<char[]> text(words->GetUTF8Text(tesseract::RIL_WORD));
        if (text) pieces.push_back(Piece{text.get(), static_cast<double>(left), static_cast<double>(right)});
      } while (words->Next(tesseract::RIL_WORD));
      if (!reads_upside_down(pieces)) return;
    }
  }

  tesseract::TessBaseAPI api_;
};

}  // namespace

std::optional<std::vector<Piece>> recognise(const std::filesystem::path& image, const Setup& setup) {
  silence_leptonica();
  Engine* engine = Engine::for_this_thread();
  if (!engine) return std::nullopt;
  std::string bytes;
  if (shell::read_whole_file(image, bytes) != 0) return std::nullopt;
  auto page = grey_page(bytes, setup.long_side, setup.enlarge);
  bytes = std::string();
  if (!page) return std::nullopt;
  if (setup.skip_blank && !has_ink(page.get())) return std::vector<Piece>{};
  return engine->recognise(page.get(), setup);
}

}  // namespace quillora::scanner::orient
