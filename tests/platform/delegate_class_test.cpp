/*
 * Tests DelegateClass, which names an Objective-C class from a prefix and a name but registers it
 * only when registered() is first called. The registered class subclasses NSObject, lists dealloc
 * before the callers' methods in their given order, and drops protocols the run time does not
 * know. make() wraps an owned state object in an instance, and state() hands that object back. If
 * a class already holds the name, it is reused as it stands, and its state slot and flag instance
 * variables must already exist. Dealloc deletes the state only when the instance's flag is set.
 */
#include "platform/delegate_class.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace quillora::platform {
namespace {

// A delegate's state that tells when it is destroyed.
struct Tracked {
  // Keeps a pointer to a counter outside the object, so a test can still read the count after the
  // object is gone.
  explicit Tracked(std::atomic<int>* destroyed) : destroyed(destroyed) {}
  // Each destruction adds one, so the count shows whether dealloc deleted the state or left it
  // alone.
  ~Tracked() { ++*destroyed; }
  std::atomic<int>* destroyed;
  int value = 0;
};

constexpr objc::Selector<int(int)> kTwice{"twice:"};
int twice(objc::Object*, int x) { return 2 * x; }
constexpr objc::Selector<void()> kPing{"ping"};
void ping(objc::Object*) {}

// Mixes protocols and methods in one list. Methods keep their order (twice: before ping), and the
// undeclared protocol is filtered out at registration.
std::vector<ClassMember> members() {
  return {protocol_member("NSObject"), protocol_member("NoSuchProtocolAnywhere"), method_member(kTwice, &twice),
          protocol_member("TestDelegateProtocol"), method_member(kPing, &ping)};
}

TEST(DelegateClass, IsNamedAndBuiltInTheCallersOrderAtFirstUse) {
  // Declared before registered() runs, so the run time knows this protocol and it is kept, unlike
  // the one named NoSuchProtocolAnywhere.
  objc::declare_protocol("TestDelegateProtocol");
  DelegateClass<Tracked> delegate("quillora_lib::tests::naming", "Delegate", members());
  EXPECT_EQ(delegate.name(), "quillora_lib::tests::naming::Delegate0.0.41");
  // Constructing the delegate only fixes the name; nothing is registered yet.
  EXPECT_EQ(objc::get_class(delegate.name()), nullptr);

  const RegisteredClass& made = delegate.registered();
  EXPECT_EQ(objc::get_class(delegate.name()), made.cls);
  EXPECT_EQ(objc::superclass(made.cls), objc::ns_object());
  // dealloc is added first, then the members' methods in the order the caller gave them.
  EXPECT_EQ(objc::method_names(made.cls), (std::vector<std::string>{"dealloc", "twice:", "ping"}));
  // A protocol the run time does not know is left out.
  EXPECT_EQ(objc::protocol_names(made.cls), (std::vector<std::string>{"NSObject", "TestDelegateProtocol"}));

  std::atomic<int> destroyed = 0;
  // make takes ownership of the Tracked, which lives until the instance's dealloc deletes it.
  objc::Ref object = delegate.make(std::make_unique<Tracked>(&destroyed));
  EXPECT_EQ(objc::send(object.get(), kTwice, 21), 42);
  // state() returns a reference to the stored object, so the write at this line is seen by the
  // read on the next.
  delegate.state(object.get()).value = 7;
  EXPECT_EQ(delegate.state(object.get()).value, 7);
}

TEST(DelegateClass, ConcurrentFirstUseRegistersOnce) {
  DelegateClass<Tracked> delegate("quillora_lib::tests::racing", "Delegate", members());
  constexpr int kThreads = 16;
  // The latch holds every thread until all 16 have arrived, so their first calls to registered()
  // overlap as closely as possible.
  std::latch start(kThreads);
  std::vector<objc::Class*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = delegate.registered().cls;
    });
  }
  for (auto& t : threads) t.join();
  // Every thread saw the same class pointer, so only one registration took effect.
  for (auto* cls : seen) EXPECT_EQ(cls, seen.front());
  EXPECT_EQ(objc::get_class(delegate.name()), seen.front());
  EXPECT_EQ(objc::method_names(seen.front()), (std::vector<std::string>{"dealloc", "twice:", "ping"}));
}

// Registers, under `name`, a class of someone else's with the given instance variables.
objc::Class* foreign_class(const std::string& name, bool with_slots) {
  // Takes the name before the delegate's first registered() call, so the delegate must deal with a
  // class it did not build.
  objc::Class* cls = objc::allocate_class_pair(objc::ns_object(), name);
  objc::add_method(cls, kPing, &ping);
  if (with_slots) {
    // A 3-byte, 1-aligned ivar ahead of the slot moves the slot and flag off any default place, so
    // the offsets below must come from the class itself.
    objc::add_ivar(cls, "padding", 3, 1);
    objc::add_ivar(cls, kStateSlot, sizeof(void*), alignof(void*));
    objc::add_ivar(cls, kStateFlag, 1, 1);
  }
  objc::register_class_pair(cls);
  return cls;
}

TEST(DelegateClass, ATakenNameIsReusedUnchanged) {
  DelegateClass<Tracked> delegate("quillora_lib::tests::taken", "Delegate", members());
  // The same name the delegate would register is claimed here first.
  objc::Class* existing = foreign_class(delegate.name(), true);

  const RegisteredClass& used = delegate.registered();
  EXPECT_EQ(used.cls, existing);
  // The reused class is not changed: no dealloc is added and it keeps only ping.
  EXPECT_EQ(objc::method_names(existing), (std::vector<std::string>{"ping"}));
  EXPECT_EQ(used.state_offset, objc::ivar_offset(objc::get_instance_variable(existing, kStateSlot)));
  EXPECT_EQ(used.flag_offset, objc::ivar_offset(objc::get_instance_variable(existing, kStateFlag)));
}

TEST(DelegateClassDeathTest, AReusedClassWithoutTheSlotsIsFatal) {
  // The threadsafe style runs the death statement in a freshly started child process, which gtest
  // advises when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        DelegateClass<Tracked> delegate("quillora_lib::tests::slotless", "Delegate", members());
        foreign_class(delegate.name(), false);
        delegate.registered();
      },
      "has no state slot and flag");
  // Allocating a class pair without registering it leaves the name taken, but get_class cannot
  // find a class by it.
  EXPECT_DEATH(
      {
        DelegateClass<Tracked> delegate("quillora_lib::tests::unfinished", "Delegate", members());
        objc::allocate_class_pair(objc::ns_object(), delegate.name());  // taken, never registered
        delegate.registered();
      },
      "is taken, but no class of that name is registered");
}

TEST(DelegateClass, DeallocReleasesTheStateOnlyWhenTheFlagIsSet) {
  DelegateClass<Tracked> delegate("quillora_lib::tests::release", "Delegate", members());
  std::atomic<int> destroyed = 0;

  objc::Ref owner = delegate.make(std::make_unique<Tracked>(&destroyed));
  // A second Ref to the same instance, so dropping the first one alone must not run dealloc.
  objc::Ref second = owner;
  owner.reset();
  EXPECT_EQ(destroyed, 0);  // a reference is still held
  second.reset();
  EXPECT_EQ(destroyed, 1);

  // An instance whose slot holds a pointer but whose flag was never set leaves it alone.
  const RegisteredClass& c = delegate.registered();
  auto state = std::make_unique<Tracked>(&destroyed);
  Tracked* raw = state.get();
  objc::Object* bare = objc::alloc(c.cls);
  // The pointer is written straight into the state slot without going through make, so the flag is
  // never set.
  std::memcpy(objc::instance_variables(bare) + c.state_offset, &raw, sizeof raw);
  // Dealloc runs here but leaves the Tracked alone, so the count stays at 1.
  objc::release(bare);
  EXPECT_EQ(destroyed, 1);
  // The Tracked is still owned by the unique_ptr and is deleted only here. The count becomes 2,
  // one destruction per object.
  state.reset();
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace quillora::platform
