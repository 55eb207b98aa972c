// The application for the start-up benchmark: the real start-up and shell, serving the
// stand-in page from folders while the build embeds no web files; writes "loaded" when the
// first page has finished loading.

#include <cstdio>

#include "app/run.hpp"
#include "folder_files.hpp"

int main() {
  quillora::run_with(
      [] {
        auto context = quillora::app::generate_context();
        if (!context.files) {
          context.files = std::make_shared<quillora::testing::FolderFiles>(
              std::vector<std::filesystem::path>{QUILLORA_PAGE_DIR, QUILLORA_WEB_DIR}, quillora::testing::kTestPolicy);
        }
        return context;
      },
      [] {
        static bool told = false;
        if (told) return;
        told = true;
        std::printf("loaded\n");
        std::fflush(stdout);
      });
  return 0;
}
