#pragma once
// Takes whose files are on their way to the page. A take's files sit in Imported only once the
// page that asked has them: until the page's word comes, the take keeps holding TAKING, and
// what the page did not get goes back into the scan folder. The program, ending, tells every
// take waiting for a word that none will come, and waits for the takes to put their files back.

#include <functional>

#include "shell/channel.hpp"
#include "shell/runtime.hpp"

namespace quillora::folder {

// Counts one take as in flight while it lives.
class TakeInFlight {
 public:
  TakeInFlight();
  TakeInFlight(TakeInFlight&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
  TakeInFlight& operator=(TakeInFlight&&) = delete;
  TakeInFlight(const TakeInFlight&) = delete;
  ~TakeInFlight();

 private:
  bool counted_ = true;
};

// The page's word on one take's answer: `receipt` goes to the call's resolver, `word` gives
// true only when the page got the answer. A receipt that is dropped untold gives nothing, and
// at the program's end every word not yet given is false.
struct PageWord {
  std::function<void(bool delivered)> receipt;
  shell::Receiver<bool> word;
};
PageWord page_word();

// Whether the program is ending: a take stops before its next file.
bool takes_ending();

// Ends the takes: every word not yet given is false, and takes stop before their next file.
// Waits until no take is in flight, or `limit` has passed; false in that case.
bool end_takes(shell::Duration limit);

// How long the program's end waits for takes to put their files back.
inline constexpr auto kTakesEndWithin = std::chrono::seconds(10);

}  // namespace quillora::folder
