#pragma once
// Owning handles of Leptonica images.

#include <leptonica/allheaders.h>

#include <memory>

namespace quillora::scanner::orient {

struct PixRelease {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixHandle = std::unique_ptr<Pix, PixRelease>;

// Silences Leptonica's messages for the whole process (the host writes no log).
void silence_leptonica();

}  // namespace quillora::scanner::orient
