#pragma once
// Stand-ins for the print operation and the save dialog.

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "print/backend.hpp"
#include "shell/dialogs.hpp"

namespace quillora::print::testing {

// A print operation that records what it was asked and answers as told.
class FakePrinting : public PrintBackend {
 public:
  enum class Mode { answer, keep, drop, refuse, fail_hard };

  Mode mode = Mode::answer;
  bool success = true;
  bool writes_file = true;  // a print into a file leaves a file there
  std::string refusal;
  std::set<std::string> printers{"Desk", "Lab"};
  std::optional<std::string> server_down;  // the lookup's sentence when set

  PrinterLookup has_printer(const std::string& name) override {
    // While set, every lookup fails with this sentence, whatever the name.
    if (server_down) return fail(*server_down);
    return printers.count(name) > 0;
  }

  std::optional<std::string> start(void*, const PrintJob& job, const PrintTarget& target, const PrinterLookup& printer,
                                   std::shared_ptr<Reply> reply) override {
    // The request is recorded before the mode is checked, so refused and throwing starts show up
    // in started too.
    std::lock_guard lock(mutex);
    started.push_back(Started{job, target, printer});
    switch (mode) {
      case Mode::answer:
        if (const auto* file = std::get_if<SaveToFile>(&target); file && writes_file) {
          // The file is written before the reply is sent, so a command that checks for it on
          // success finds it.
          std::ofstream(file->path) << "%PDF-1.4\n";
        }
        reply->send(success);
        break;
      // keep holds the reply for a test to send later; drop lets it go unanswered.
      case Mode::keep: kept.push_back(std::move(reply)); break;
      case Mode::drop: break;
      case Mode::refuse: return refusal;
      case Mode::fail_hard: throw std::runtime_error("set-up failed");
    }
    return std::nullopt;
  }

  struct Started {
    PrintJob job;
    PrintTarget target;
    PrinterLookup printer;
  };
  // Guards started and kept, since start may be called from more than one thread.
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
