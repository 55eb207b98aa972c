#pragma once
// A cell of one thread whose value is held by one user at a time. Entering it while it is held
// (a nested access, for example from a callback made inside a held section) stops the process.

#include <string>
#include <utility>

#include "shell/fatal.hpp"

namespace quillora::shell {

template <class T>
class ExclusiveCell {
 public:
  // `what` names the cell in the fatal error of a nested access.
  explicit ExclusiveCell(std::string what, T value = T{}) : what_(std::move(what)), value_(std::move(value)) {}
  ExclusiveCell(const ExclusiveCell&) = delete;
  ExclusiveCell& operator=(const ExclusiveCell&) = delete;

  class Guard {
   public:
    explicit Guard(ExclusiveCell& cell) : cell_(&cell) {}
    Guard(Guard&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }
    // Lets the cell go before the end of the scope.
    void release() {
      if (cell_) std::exchange(cell_, nullptr)->held_ = false;
    }

   private:
    ExclusiveCell* cell_;
  };

  Guard hold() {
    if (held_) fatal("nested access to " + what_);
    held_ = true;
    return Guard(*this);
  }

  bool held() const { return held_; }

 private:
  std::string what_;
  T value_;
  bool held_ = false;
};

}  // namespace quillora::shell
