/*
 * Counts takes in flight and hands out each take's page word, all kept in one process-wide Takes
 * record under its mutex. TakeInFlight raises the count when made and lowers it when destroyed
 * unless it was moved from, waking end_takes when the count reaches zero. page_word registers each
 * word weakly, so that end_takes can give false to every word still waiting. Once ending is set, a
 * new word is given false at once.
 */
#include "folder/in_flight.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace quillora::folder {
namespace {

// One take's word, given once: by the resolver's receipt or by the program's end.
struct Word {
  std::mutex mutex;
  shell::OneShotSender<bool> sender;
  // The word's own mutex keeps a receipt from the resolver and end_takes from sending at the same
  // time.
  void give(bool delivered) {
    std::lock_guard lock(mutex);
    sender.send(delivered);
  }
};

struct Takes {
  std::mutex mutex;
  std::condition_variable settled;
  std::size_t in_flight = 0;
  bool ending = false;
  std::vector<std::weak_ptr<Word>> waiting;
};

Takes& takes() {
  // Never destroyed: a take may still end while the program's statics go.
  static Takes* all = new Takes();
  return *all;
}

}  // namespace

TakeInFlight::TakeInFlight() {
  std::lock_guard lock(takes().mutex);
  ++takes().in_flight;
}

TakeInFlight::~TakeInFlight() {
  if (!counted_) return;
  auto& all = takes();
  std::lock_guard lock(all.mutex);
  if (--all.in_flight == 0) all.settled.notify_all();
}

PageWord page_word() {
  auto [sender, receiver] = shell::make_one_shot<bool>();
  auto word = std::make_shared<Word>();
  word->sender = std::move(sender);
  bool ending = false;
  {
    auto& all = takes();
    std::lock_guard lock(all.mutex);
    ending = all.ending;
    // Words whose receipt and receiver are gone are pruned here, so the list does not grow with
    // every take.
    std::erase_if(all.waiting, [](const std::weak_ptr<Word>& w) { return w.expired(); });
    if (!ending) all.waiting.push_back(word);
  }
  if (ending) word->give(false);
  return PageWord{[word](bool delivered) { word->give(delivered); }, std::move(receiver)};
}

bool takes_ending() {
  std::lock_guard lock(takes().mutex);
  return takes().ending;
}

bool end_takes(shell::Duration limit) {
  auto& all = takes();
  std::vector<std::weak_ptr<Word>> waiting;
  {
    std::lock_guard lock(all.mutex);
    all.ending = true;
    // The list is taken out under the lock and the words are given outside it, so Word::give never
    // runs while the takes' mutex is held.
    waiting.swap(all.waiting);
  }
  for (const auto& weak : waiting) {
    if (auto word = weak.lock()) word->give(false);
  }
  std::unique_lock lock(all.mutex);
  // False when `limit` passes with takes still counted.
  return all.settled.wait_for(lock, limit, [&] { return all.in_flight == 0; });
}

}  // namespace quillora::folder
