#pragma once
// The one error convention of the host: a value, or one plain English sentence.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillora {

// One plain sentence that ends a command or an operation.
struct Failure {
  std::string sentence;
};

inline Failure fail(std::string sentence) { return Failure{std::move(sentence)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  static_assert(!std::is_same_v<T, Failure>);
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_).sentence; }
  Failure failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// For operations that answer nothing on success.
struct Done {
  bool operator==(const Done&) const = default;
};

}  // namespace quillora
