#pragma once
// Commands that exist only in test builds, so that end-to-end checks can drive the bridge
// (event channels, large answers, slow calls). Ordinary builds compile none of them.

#include "shell/call.hpp"

namespace quillora::shell::gtk {

#ifdef QUILLORA_TEST_BUILD
// Takes the call when it names a test command; false otherwise (the call is left untouched).
bool run_test_command(Call& call);
#else
inline bool run_test_command(Call&) { return false; }
#endif

}  // namespace quillora::shell::gtk
