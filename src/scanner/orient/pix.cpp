/*
 * Sets Leptonica's message severity to none once per process, whichever thread calls first.
 */
#include "scanner/orient/pix.hpp"

#include <mutex>

namespace quillora::scanner::orient {

void silence_leptonica() {
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

}  // namespace quillora::scanner::orient
