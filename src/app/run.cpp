#include "app/run.hpp"

namespace quillora {

void run() {}

}  // namespace quillora
