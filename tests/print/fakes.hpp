#pragma once
// Stand-ins for the print operation and the save dialog.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "print/backend.hpp"
#include "shell/dialogs.hpp"

namespace quillora::print::testing {

// A print operation that records what it was asked and answers as told.
class FakePrinting : public PrintBackend {
 public:
  enum class Mode { answer, keep, drop, refuse };

  Mode mode = Mode::answer;
  bool success = true;
  std::string refusal;
  std::set<std::string> printers{"Desk", "Lab"};

  bool has_printer(const std::string& name) override { return printers.count(name) > 0; }

  std::optional<std::string> start(void*, const PrintJob& job, const PrintTarget& target, bool printer_known,
                                   std::shared_ptr<Reply> reply) override {
    std::lock_guard lock(mutex);
    started.push_back(Started{job, target, printer_known});
    switch (mode) {
      case Mode::answer: reply->send(success); break;
      case Mode::keep: kept.push_back(std::move(reply)); break;
      case Mode::drop: break;
      case Mode::refuse: return refusal;
    }
    return std::nullopt;
  }

  struct Started {
    PrintJob job;
    PrintTarget target;
    bool printer_known;
  };
  std::mutex mutex;
  std::vector<Started> started;
  std::vector<std::shared_ptr<Reply>> kept;
};

class FakeDialogs : public shell::Dialogs {
 public:
  std::optional<std::filesystem::path> answer;
  std::vector<shell::SaveDialog> asked;
  std::optional<std::filesystem::path> pick_folder(const shell::FolderDialog&) override { return std::nullopt; }
  std::optional<std::filesystem::path> save_file(const shell::SaveDialog& dialog) override {
    asked.push_back(dialog);
    return answer;
  }
};

}  // namespace quillora::print::testing
