#include "app/context.hpp"

namespace quillora::app {

// Provisional: the configuration record, the embedded files and the access tables are
// assembled here as they land.
Context generate_context() {
  Context context;
  context.config.product_name = "Quillora";
  context.config.version = "0.0.41";
  context.config.identifier = "com.halvercomb.quillora";
  return context;
}

}  // namespace quillora::app
