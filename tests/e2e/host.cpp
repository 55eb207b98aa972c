// The application as the end-to-end checks drive it: the real start-up, shell and command
// handler, with web files from folders on disk while the build embeds none.

#include "app/run.hpp"
#include "folder_files.hpp"

int main() {
  quillora::run_with([] {
    auto context = quillora::app::generate_context();
    if (!context.files) {
      const std::string policy = context.config.content_security_policy.empty()
                                     ? quillora::testing::kTestPolicy
                                     : context.config.content_security_policy;
      context.files = std::make_shared<quillora::testing::FolderFiles>(
          std::vector<std::filesystem::path>{QUILLORA_E2E_WEB_DIR, QUILLORA_WEB_DIR}, policy);
    }
    return context;
  });
  return 0;
}
