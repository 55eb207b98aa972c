#pragma once
// Delegate classes made at run time for the platform services to call back.
//
// A delegate class is named by its module path, "::", the class name and the package version,
// with nothing between them (for example "quillora_lib::scanner::macos::Delegate1.2.3"). It
// is registered once per process, at its first use: a new subclass of NSObject gets `dealloc`,
// then the caller's protocols (those the run time knows) and methods in the caller's order,
// then two instance variables: a state slot and a one-byte flag that is set once the state is
// stored. A name that is taken already is reused unchanged; a class of that name without the
// two instance variables stops the process.
//
// An instance owns a `State` object through its slot; its `dealloc` destroys the state only
// when the flag is set, then runs NSObject's `dealloc`.

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/objc.hpp"

namespace quillora::platform {

// The version that names the classes this program registers.
std::string_view package_version();

// The names of the two instance variables.
inline constexpr std::string_view kStateSlot = "state";
inline constexpr std::string_view kStateFlag = "state_set";

// One protocol or method of a delegate class, added in the order given.
struct ClassMember {
  bool is_protocol = false;
  std::string name;
  std::type_index signature = typeid(void);
  objc::detail::Implementation imp = nullptr;
};

inline ClassMember protocol_member(std::string_view name) { return ClassMember{true, std::string(name)}; }

template <class R, class... A>
ClassMember method_member(objc::Selector<R(A...)> selector, typename objc::Selector<R(A...)>::Function imp) {
  using Function = typename objc::Selector<R(A...)>::Function;
  return ClassMember{false, std::string(selector.name), typeid(Function),
                     reinterpret_cast<objc::detail::Implementation>(imp)};
}

// A delegate class once it is registered (or reused): the class and its two slots' offsets.
struct RegisteredClass {
  objc::Class* cls = nullptr;
  std::ptrdiff_t state_offset = 0;
  std::ptrdiff_t flag_offset = 0;
};

namespace detail {
// The registration procedure; `dealloc` is the class's own `dealloc` for a new class.
RegisteredClass register_delegate_class(const std::string& name, const std::vector<ClassMember>& members,
                                        objc::Selector<void()>::Function dealloc);
// The state slot's offset and whether the flag is set, looked up on the object's class.
void* stored_state(objc::Object* self);
}  // namespace detail

template <class State>
class DelegateClass {
 public:
  DelegateClass(std::string_view module_path, std::string_view class_name, std::vector<ClassMember> members)
      : name_(std::string(module_path) + "::" + std::string(class_name) + std::string(package_version())),
        members_(std::move(members)) {}

  const std::string& name() const { return name_; }

  // Registers the class on first use; every later call answers the same. Safe from any thread.
  const RegisteredClass& registered() {
    std::call_once(once_, [this] { registered_ = detail::register_delegate_class(name_, members_, &dealloc); });
    return registered_;
  }

  // A new, initialised instance that owns `state`.
  objc::Ref make(std::unique_ptr<State> state) {
    const RegisteredClass& c = registered();
    objc::Object* object = objc::alloc(c.cls);
    std::byte* variables = objc::instance_variables(object);
    State* raw = state.release();
    std::memcpy(variables + c.state_offset, &raw, sizeof raw);
    variables[c.flag_offset] = std::byte{1};
    return objc::Ref::adopt(objc::send_super(object, objc::superclass(c.cls), objc::kInit));
  }

  // The state of an instance made by make().
  State& state(objc::Object* self) {
    const RegisteredClass& c = registered();
    State* raw = nullptr;
    std::memcpy(&raw, objc::instance_variables(self) + c.state_offset, sizeof raw);
    return *raw;
  }

 private:
  static void dealloc(objc::Object* self) {
    delete static_cast<State*>(detail::stored_state(self));
    objc::send_super(self, objc::ns_object(), objc::kDealloc);
  }

  std::string name_;
  std::vector<ClassMember> members_;
  std::once_flag once_;
  RegisteredClass registered_;
};

}  // namespace quillora::platform
