/*
 * Registers run-time delegate classes and reads back the state an instance owns.
 * register_delegate_class either builds and registers a new NSObject subclass or reuses the class
 * already holding the name. In both cases find_slots then locates the state slot and flag by name,
 * and a class lacking either stops the process. stored_state repeats that lookup on an object's
 * own class when its dealloc runs.
 */
#include "platform/delegate_class.hpp"

#include "shell/fatal.hpp"

#ifndef QUILLORA_PACKAGE_VERSION
#error "QUILLORA_PACKAGE_VERSION must name the package version"
#endif

namespace quillora::platform {

// The value is compiled in from the build; the #error above stops any build that doesn't define
// it.
std::string_view package_version() { return QUILLORA_PACKAGE_VERSION; }

namespace detail {

namespace {

// The slots of a class: both present and large enough, or nothing.
bool find_slots(const objc::Class* cls, RegisteredClass& out) {
  // The slots are looked up by name rather than assumed, so a reused class registered elsewhere is
  // checked for both variables and their sizes too.
  const objc::Ivar* state = objc::get_instance_variable(cls, kStateSlot);
  const objc::Ivar* flag = objc::get_instance_variable(cls, kStateFlag);
  if (!state || !flag || objc::ivar_size(state) < sizeof(void*) || objc::ivar_size(flag) < 1) return false;
  out.state_offset = objc::ivar_offset(state);
  out.flag_offset = objc::ivar_offset(flag);
  return true;
}

}  // namespace

RegisteredClass register_delegate_class(const std::string& name, const std::vector<ClassMember>& members,
                                        objc::Selector<void()>::Function dealloc) {
  RegisteredClass out;
  out.cls = objc::allocate_class_pair(objc::ns_object(), name);
  if (!out.cls) {
    // The name is taken: use that class as it is.
    out.cls = objc::get_class(name);
    if (!out.cls) shell::fatal("the class name " + name + " is taken, but no class of that name is registered");
  } else {
    objc::add_method(out.cls, objc::kDealloc, dealloc);
    for (const auto& member : members) {
      if (member.is_protocol) {
        if (auto* protocol = objc::get_protocol(member.name)) objc::add_protocol(out.cls, protocol);
      } else {
        objc::detail::add_method(out.cls, member.name, member.signature, member.imp);
      }
    }
    // The instance variables go in after the methods and protocols and before registration, since
    // a registered class's layout is fixed.
    objc::add_ivar(out.cls, kStateSlot, sizeof(void*), alignof(void*));
    objc::add_ivar(out.cls, kStateFlag, 1, 1);
    objc::register_class_pair(out.cls);
  }
  if (!find_slots(out.cls, out)) shell::fatal("the class " + name + " has no state slot and flag");
  return out;
}

void* stored_state(objc::Object* self) {
  RegisteredClass slots;
  if (!find_slots(objc::object_class(self), slots)) return nullptr;
  std::byte* variables = objc::instance_variables(self);
  // A zero flag means no state was stored, so null is answered and the delete in dealloc does
  // nothing.
  if (variables[slots.flag_offset] == std::byte{0}) return nullptr;
  void* state = nullptr;
  // The pointer is copied out bytewise, matching how make() wrote it into the slot.
  std::memcpy(&state, variables + slots.state_offset, sizeof state);
  return state;
}

}  // namespace detail
}  // namespace quillora::platform
