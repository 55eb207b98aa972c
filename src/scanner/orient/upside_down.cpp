#include "scanner/orient/upside_down.hpp"

#include "scanner/orient/decision.hpp"
#include "scanner/orient/recognise.hpp"

namespace quillora::scanner::orient {

bool upside_down(const std::filesystem::path& image) {
  const auto pieces = recognise(image);
  return pieces && reads_upside_down(*pieces);
}

}  // namespace quillora::scanner::orient
