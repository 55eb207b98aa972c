/*
 * Keeps a process-wide registry of classes and protocols behind one mutex, seeded with the root
 * class NSObject, and builds classes in stages. allocate_class_pair reserves a name and copies the
 * superclass's variable layout, the add_* functions fill in the class, and register_class_pair
 * makes it visible to get_class and alloc. Objects reach their class through isa and own a zeroed
 * block of variable bytes sized by the class. Calls resolve by name up the superclass chain and
 * stop the process on a missing method or a mismatched signature. The last release sends dealloc.
 */
#include "platform/objc.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "shell/fatal.hpp"

namespace quillora::platform::objc {

class Protocol {
 public:
  explicit Protocol(std::string name) : name(std::move(name)) {}
  std::string name;
};

class Ivar {
 public:
  std::string name;
  std::ptrdiff_t offset = 0;
  std::size_t size = 0;
};

namespace {
struct Method {
  std::string name;
  // The typeid of the function pointer the method was added with; method_for compares it with the
  // caller's, so a mismatched cast is never called.
  std::type_index signature;
  detail::Implementation imp;
};
}  // namespace

class Class {
 public:
  std::string name;
  Class* superclass = nullptr;
  bool registered = false;
  std::vector<Method> methods;
  std::vector<Protocol*> protocols;
  std::vector<Ivar> ivars;
  // Bytes of variable storage, inherited variables included; each add_ivar grows it.
  std::size_t instance_size = 0;
};

class Object {
 public:
  // A class with no variables gets no storage, so instance_variables answers null for its objects.
  explicit Object(Class* cls)
      : isa(cls), variables(cls->instance_size ? std::make_unique<std::byte[]>(cls->instance_size) : nullptr) {}
  Class* isa;
  // Starts at one: the reference alloc hands to its caller.
  std::atomic<std::size_t> references{1};
  std::unique_ptr<std::byte[]> variables;  // value-initialised: all zero
};

namespace {

// The biggest alignment that the storage of instance variables guarantees.
constexpr std::size_t kMaxAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

Object* root_init(Object* self) { return self; }
void root_dealloc(Object* self) { delete self; }

struct Registry {
  std::mutex mutex;
  // Every class ever allocated, registered or not: the names that are taken. Classes live as
  // long as the process, so pointers to them stay valid.
  std::map<std::string, std::unique_ptr<Class>, std::less<>> classes;
  std::map<std::string, std::unique_ptr<Protocol>, std::less<>> protocols;
  Class* root = nullptr;

  Registry() {
    auto root_class = std::make_unique<Class>();
    root_class->name = "NSObject";
    // Stored under the same typeid that add_method would record for these selectors, so
    // send(object, kInit) passes the signature check.
    root_class->methods.push_back({std::string(kInit.name), typeid(Selector<Object*()>::Function),
                                   reinterpret_cast<detail::Implementation>(&root_init)});
    root_class->methods.push_back({std::string(kDealloc.name), typeid(Selector<void()>::Function),
                                   reinterpret_cast<detail::Implementation>(&root_dealloc)});
    root_class->registered = true;
    root = root_class.get();
    classes.emplace(root->name, std::move(root_class));
    protocols.emplace("NSObject", std::make_unique<Protocol>("NSObject"));
  }
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: classes outlive every object
  return *instance;
}

const Method* find_method(const Class* cls, std::string_view name) {
  // Searching from the class upward makes the nearest definition win, so a subclass's method hides
  // a superclass's of the same name.
  for (; cls; cls = cls->superclass) {
    for (const auto& method : cls->methods) {
      if (method.name == name) return &method;
    }
  }
  return nullptr;
}

void require_unregistered(const Class* cls, std::string_view what) {
  if (!cls) shell::fatal(std::string(what) + " on a null class");
}

}  // namespace

Class* ns_object() { return registry().root; }

Class* get_class(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.classes.find(name);
  // A name reserved by allocate_class_pair but not yet registered looks absent here.
  if (found == r.classes.end() || !found->second->registered) return nullptr;
  return found->second.get();
}

Class* allocate_class_pair(Class* superclass, std::string_view name) {
  // A registered superclass can no longer gain variables, so the layout copied below stays in step
  // with it.
  if (!superclass || !superclass->registered) return nullptr;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Any entry counts, registered or still being built, so two builders never share a name.
  if (r.classes.contains(name)) return nullptr;
  auto cls = std::make_unique<Class>();
  cls->name = std::string(name);
  cls->superclass = superclass;
  // New variables go after the inherited ones, and get_instance_variable finds inherited variables
  // in this class's own list.
  cls->ivars = superclass->ivars;
  cls->instance_size = superclass->instance_size;
  Class* made = cls.get();
  r.classes.emplace(made->name, std::move(cls));
  return made;
}

void register_class_pair(Class* cls) {
  require_unregistered(cls, "register_class_pair");
  std::lock_guard lock(registry().mutex);
  cls->registered = true;
}

Protocol* get_protocol(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.protocols.find(name);
  return found == r.protocols.end() ? nullptr : found->second.get();
}

Protocol* declare_protocol(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.protocols.find(name);
  // Declaring twice answers the same Protocol, so the pointer comparison in conforms_to holds.
  if (found != r.protocols.end()) return found->second.get();
  auto made = std::make_unique<Protocol>(std::string(name));
  auto* protocol = made.get();
  r.protocols.emplace(protocol->name, std::move(made));
  return protocol;
}

bool add_protocol(Class* cls, Protocol* protocol) {
  require_unregistered(cls, "add_protocol");
  // conforms_to looks through superclasses too, so an inherited protocol is refused.
  if (!protocol || cls->registered || conforms_to(cls, protocol)) return false;
  cls->protocols.push_back(protocol);
  return true;
}

bool conforms_to(const Class* cls, const Protocol* protocol) {
  for (; cls; cls = cls->superclass) {
    if (std::find(cls->protocols.begin(), cls->protocols.end(), protocol) != cls->protocols.end()) return true;
  }
  return false;
}

bool add_ivar(Class* cls, std::string_view name, std::size_t size, std::size_t alignment) {
  require_unregistered(cls, "add_ivar");
  // The alignment must be a nonzero power of two no larger than the block's guarantee; a name
  // already present, own or inherited, is refused.
  if (cls->registered || size == 0 || alignment == 0 || alignment > kMaxAlignment ||
      (alignment & (alignment - 1)) != 0 || get_instance_variable(cls, name)) {
    return false;
  }
  // Rounds the size up to a multiple of the alignment: with instance_size 5 and alignment 4,
  // offset is (5+3)/4*4 = 8, and a 2-byte variable makes the size 10.
  const std::size_t offset = (cls->instance_size + alignment - 1) / alignment * alignment;
  cls->ivars.push_back({std::string(name), static_cast<std::ptrdiff_t>(offset), size});
  cls->instance_size = offset + size;
  return true;
}

const Ivar* get_instance_variable(const Class* cls, std::string_view name) {
  if (!cls) return nullptr;
  for (const auto& ivar : cls->ivars) {
    if (ivar.name == name) return &ivar;
  }
  return nullptr;
}

std::ptrdiff_t ivar_offset(const Ivar* ivar) { return ivar->offset; }
std::size_t ivar_size(const Ivar* ivar) { return ivar->size; }

std::string_view class_name(const Class* cls) { return cls->name; }
Class* superclass(const Class* cls) { return cls->superclass; }
bool is_registered(const Class* cls) {
  std::lock_guard lock(registry().mutex);
  return cls->registered;
}

std::vector<std::string> method_names(const Class* cls) {
  std::vector<std::string> names;
  for (const auto& method : cls->methods) names.push_back(method.name);
  return names;
}

std::vector<std::string> protocol_names(const Class* cls) {
  std::vector<std::string> names;
  for (const auto* protocol : cls->protocols) names.push_back(protocol->name);
  return names;
}

namespace detail {

bool add_method(Class* cls, std::string_view name, std::type_index signature, Implementation imp) {
  require_unregistered(cls, "add_method");
  if (cls->registered || !imp) return false;
  // Only the class's own list is checked, so redefining a superclass's method is allowed and
  // overrides it.
  for (const auto& method : cls->methods) {
    if (method.name == name) return false;
  }
  cls->methods.push_back({std::string(name), signature, imp});
  return true;
}

Implementation method_for(const Class* cls, std::string_view name, std::type_index signature) {
  const Method* method = find_method(cls, name);
  if (!method) shell::fatal("unrecognized selector " + std::string(name) + " sent to an instance of " + cls->name);
  if (method->signature != signature) {
    shell::fatal("selector " + std::string(name) + " sent to an instance of " + cls->name + " with another signature");
  }
  return method->imp;
}

}  // namespace detail

Object* alloc(Class* cls) {
  // An allocated but unregistered class is refused, so every object's class has been registered.
  if (!cls || !is_registered(cls)) shell::fatal("alloc of a class that is not registered");
  return new Object(cls);
}

Class* object_class(const Object* object) { return object->isa; }

std::byte* instance_variables(Object* object) { return object->variables.get(); }

// Relaxed suffices: the caller already holds a reference, so the object can't be freed during the
// increment.
void retain(Object* object) { object->references.fetch_add(1, std::memory_order_relaxed); }

void release(Object* object) {
  // fetch_sub answers the count before subtracting, so 1 means this was the last reference;
  // acq_rel makes other holders' writes visible to dealloc.
  if (object->references.fetch_sub(1, std::memory_order_acq_rel) == 1) send(object, kDealloc);
}

bool responds_to(const Object* object, std::string_view selector) {
  return object && find_method(object->isa, selector) != nullptr;
}

bool is_kind_of(const Object* object, const Class* cls) {
  // A null object has no class, so it is a kind of nothing.
  for (const Class* c = object ? object->isa : nullptr; c; c = c->superclass) {
    if (c == cls) return true;
  }
  return false;
}

}  // namespace quillora::platform::objc
