// The receipt of an answer that the bridge pushes into the page: told once, after the last push
// of the answer is settled, and true only when every push reached the page, the answer among
// them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "shell/gtk/bridge.hpp"

namespace quillora::shell::gtk {
namespace {

// What became of one push of an answer.
enum class Fate { taken, refused, dropped };

struct Case {
  const char* what;
  std::vector<Fate> elements;  // the elements sent ahead, in order
  std::optional<Fate> answer;  // the successful answer's push; none: the call failed instead
  bool delivered;
};

TEST(BridgeDelivery, TellsWhetherEveryPushOfTheAnswerReachedThePage) {
  const Case cases[] = {
      {"a list whose every push reached the page", {Fate::taken, Fate::taken}, Fate::taken, true},
      {"an answer without elements", {}, Fate::taken, true},
      {"the answer for a page load that has gone", {Fate::taken, Fate::taken}, Fate::refused, false},
      {"an element refused, the answer taken", {Fate::taken, Fate::refused}, Fate::taken, false},
      {"an element dropped with the queue", {Fate::dropped, Fate::taken}, Fate::taken, false},
      {"the answer dropped with the queue", {Fate::taken}, Fate::dropped, false},
      {"a failure in place of the answer", {Fate::taken}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<bool> told;
    auto delivery = std::make_shared<Delivery>([&told](bool delivered) { told.push_back(delivered); });
    std::vector<Delivery::Share> pushes;
    for (std::size_t i = 0; i < c.elements.size(); ++i) pushes.emplace_back(delivery, false);
    pushes.emplace_back(delivery, c.answer.has_value());
    delivery.reset();  // the resolver lets go once the answer has gone

    std::vector<Fate> fates = c.elements;
    fates.push_back(c.answer.value_or(Fate::taken));
    for (std::size_t i = 0; i < pushes.size(); ++i) {
      EXPECT_TRUE(told.empty()) << "told before push " << i << " was settled";
      if (fates[i] == Fate::dropped) {
        pushes[i] = Delivery::Share();
      } else {
        pushes[i].settle(fates[i] == Fate::taken);
      }
    }
    EXPECT_EQ(told, std::vector<bool>{c.delivered});
    pushes.clear();
    EXPECT_EQ(told, std::vector<bool>{c.delivered});  // told once only
  }
}

}  // namespace
}  // namespace quillora::shell::gtk
