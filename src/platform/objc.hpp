#pragma once
// The run-time class layer: classes made while the program runs, with methods found by their
// selector's name, protocols, instance variables at fixed offsets, and reference-counted
// instances. The platform services call their delegates back through it.
//
// On this platform the layer is a process-wide registry of our own. Every class descends from
// the root class NSObject, whose `init` answers the object itself and whose `dealloc` frees it.
// Methods are typed: a selector carries its signature, and a call through a selector whose
// signature differs from the registered method's stops the process, as does a call of a
// method the class does not have.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace quillora::platform::objc {

class Class;
class Protocol;
class Ivar;
class Object;

// A method name with the method's signature (without the receiver).
template <class Signature>
struct Selector;
template <class R, class... A>
struct Selector<R(A...)> {
  std::string_view name;
  // The implementation: the receiver, then the arguments.
  using Function = R (*)(Object* self, A...);
};

// The root class's methods.
inline constexpr Selector<Object*()> kInit{"init"};
inline constexpr Selector<void()> kDealloc{"dealloc"};

// The root class, NSObject.
Class* ns_object();

// The registered class of that name, or null.
Class* get_class(std::string_view name);

// A new class under `superclass`, to be given methods, protocols and instance variables and
// then registered; null when the name is taken (by a registered class or one being built).
Class* allocate_class_pair(Class* superclass, std::string_view name);

// Makes a class built by allocate_class_pair usable; it can no longer change afterwards.
void register_class_pair(Class* cls);

// The protocol of that name, when the run time knows it.
Protocol* get_protocol(std::string_view name);

// Makes a protocol known to the run time (as loading a framework does); answers it.
Protocol* declare_protocol(std::string_view name);

// False when the class is registered already or has the protocol.
bool add_protocol(Class* cls, Protocol* protocol);
bool conforms_to(const Class* cls, const Protocol* protocol);

// Adds an instance variable after those already there, aligned as asked (at most 16). False
// when the class is registered already or has a variable of that name.
bool add_ivar(Class* cls, std::string_view name, std::size_t size, std::size_t alignment);

// The class's instance variable of that name (its own or inherited), or null.
const Ivar* get_instance_variable(const Class* cls, std::string_view name);
std::ptrdiff_t ivar_offset(const Ivar* ivar);
std::size_t ivar_size(const Ivar* ivar);

std::string_view class_name(const Class* cls);
Class* superclass(const Class* cls);
bool is_registered(const Class* cls);
// The class's own methods and protocols, in the order they were added.
std::vector<std::string> method_names(const Class* cls);
std::vector<std::string> protocol_names(const Class* cls);

namespace detail {
using Implementation = void (*)();
bool add_method(Class* cls, std::string_view name, std::type_index signature, Implementation imp);
// The implementation of `name` for instances of `cls`, searched up the superclasses; stops
// the process when there is none or its signature differs.
Implementation method_for(const Class* cls, std::string_view name, std::type_index signature);
}  // namespace detail

// Adds a method; false when the class is registered already or has a method of that name.
template <class R, class... A>
bool add_method(Class* cls, Selector<R(A...)> selector, typename Selector<R(A...)>::Function imp) {
  using Function = typename Selector<R(A...)>::Function;
  return detail::add_method(cls, selector.name, typeid(Function), reinterpret_cast<detail::Implementation>(imp));
}

// A new instance of a registered class: every instance variable zero, one reference held by
// the caller. Not yet initialised: send it kInit.
Object* alloc(Class* cls);

Class* object_class(const Object* object);
// The first byte of the object's instance variables (add an ivar_offset to reach one).
std::byte* instance_variables(Object* object);

void retain(Object* object);
// Drops one reference; the last one sends the object kDealloc.
void release(Object* object);

bool responds_to(const Object* object, std::string_view selector);
bool is_kind_of(const Object* object, const Class* cls);

// Calls the method of the object's class. A null object answers a value-initialised R.
template <class R, class... A>
R send(Object* self, Selector<R(A...)> selector, std::type_identity_t<A>... args) {
  using Function = typename Selector<R(A...)>::Function;
  if (!self) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return R{};
    }
  }
  auto imp = detail::method_for(object_class(self), selector.name, typeid(Function));
  return reinterpret_cast<Function>(imp)(self, std::forward<A>(args)...);
}

// Calls the implementation that `cls` (a superclass of the object's class) gives.
template <class R, class... A>
R send_super(Object* self, const Class* cls, Selector<R(A...)> selector, std::type_identity_t<A>... args) {
  using Function = typename Selector<R(A...)>::Function;
  auto imp = detail::method_for(cls, selector.name, typeid(Function));
  return reinterpret_cast<Function>(imp)(self, std::forward<A>(args)...);
}

// Calls an optional method of a delegate: nothing when the object is null or lacks it.
template <class... A>
void send_if_responds(Object* self, Selector<void(A...)> selector, std::type_identity_t<A>... args) {
  if (self && responds_to(self, selector.name)) send<void, A...>(self, selector, std::forward<A>(args)...);
}

// A strong reference: retains on copy, releases when dropped.
class Ref {
 public:
  Ref() = default;
  // Takes over a reference that the caller holds (as from alloc).
  static Ref adopt(Object* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  Ref(const Ref& other) : object_(other.object_) {
    if (object_) retain(object_);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (auto* object = std::exchange(object_, nullptr)) release(object);
  }
  Object* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  Object* object_ = nullptr;
};

}  // namespace quillora::platform::objc
