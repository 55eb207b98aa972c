#pragma once
// Text recognition of a page image with Tesseract, in the form the upside-down decision needs.

#include <filesystem>
#include <optional>
#include <vector>

#include "scanner/orient/decision.hpp"

namespace quillora::scanner::orient {

// The folder of Tesseract's language and orientation data.
inline constexpr const char* kTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// How a page is recognised. The defaults are the set-up the check uses; the benchmark
// measures the others against it.
struct Setup {
  // The page's longer side is brought to this many pixels (an A4 page at 150 dpi).
  int long_side = 1754;
  // Whether smaller pages are enlarged to long_side (larger ones are always reduced).
  bool enlarge = true;
  // Words of lower confidence (0 to 100) are left out.
  float least_confidence = 60;
  // Whether Tesseract also tries each doubtful line as light text on dark.
  bool try_inverted = false;
  // Whether a page without ink (no pixel well darker than its paper) is taken as having no
  // text without asking Tesseract, whose threshold would turn the paper's grain into specks
  // and take as long as for a full page.
  bool skip_blank = true;
  // Whether the layout (with each block's orientation) is found first and the recognition
  // left out when no block reads upside down: then no text can count as flipped, so the page
  // needs no turn whatever its upright text.
  bool layout_first = true;
  // When words read upside down, how the upright words are found: not at all; by a second
  // recognition of the whole page as stored, or of the page with the upside-down words
  // already read blanked out; or by reading again the way the page is stored only the words
  // that the first reading read without confidence.
  enum class SecondPass { none, whole, rest, unsure } second_pass = SecondPass::unsure;
  // Whether the memory that a check frees stays with the thread's allocator for the next
  // check, rather than going back to the system (which costs the next check its page faults
  // again).
  bool keep_memory = true;
};

// The pieces of text recognised on the image file, as stored (any orientation that the file
// records is ignored); nothing when the image can't be read or the recognition fails. Pages
// that the set-up answers without recognition (no ink; no block upside down) have no pieces,
// and the second reading stops once the page can't count as upside down: what is left out
// could not change the decision.
// Blocking; each thread keeps an engine of its own for later calls.
std::optional<std::vector<Piece>> recognise(const std::filesystem::path& image,
                                            const Setup& setup = {});

}  // namespace quillora::scanner::orient
