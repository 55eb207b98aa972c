/*
 * Recognises the page's text and passes the recognised pieces to reads_upside_down. A failed
 * recognition counts as upright, and the whole check runs inside one autorelease pool.
 */
#include "scanner/orient/upside_down.hpp"

#include "platform/foundation.hpp"
#include "scanner/orient/decision.hpp"
#include "scanner/orient/recognise.hpp"

namespace quillora::scanner::orient {

bool upside_down(const std::filesystem::path& image) {
  [[maybe_unused]] const platform::ns::AutoreleasePool pool;  // scoped around the whole check
  const auto pieces = recognise(image);
  return pieces && reads_upside_down(*pieces);
}

}  // namespace quillora::scanner::orient
