// The Start readiness rule and its status texts.
#include <gtest/gtest.h>

#include <string>

#include "windows/Readinessutil.h"

namespace d2 {
namespace {

// 8 shifted left by 20 bits is 8 * 1048576 = 8388608 bytes.
constexpr uint64_t kMiB8 = 8ull << 20;

// The rows fix the order of the checks: missing source, missing target, empty selection, then
// size. With all deselected and no target, both the target rule and the selection rule apply, and
// the target message has to win.
TEST(Readiness, FirstMatchingRuleWins) {
  struct Case {
    const char* what;
    bool source, target;
    uint64_t selected, targetBytes;
    uint32_t message;
  };
  // The size rule is strict: the data must be smaller than the target. 500107862016 bytes on a
  // target of the same size are refused, one byte less is ready. The rows near ~0ull would go
  // wrong if a reserve were added to the selected size, because the 64-bit sum would wrap.
  const Case cases[] = {
      {"nothing chosen", false, false, 0, 0, kMsgSourceNotFound},
      {"no source, but a target", false, true, kMiB8, 1ull << 40, kMsgSourceNotFound},
      {"source without target", true, false, kMiB8, 0, kMsgTargetNotFound},
      {"all deselected, no target", true, false, 0, 0, kMsgTargetNotFound},
      {"all deselected with a target", true, true, 0, 1ull << 40, kMsgNoDataSelected},
      {"target without device", true, true, kMiB8, 0, kMsgDataTooBig},
      {"equal sizes", true, true, 500107862016ull, 500107862016ull, kMsgDataTooBig},
      {"one byte less", true, true, 500107862015ull, 500107862016ull, kMsgReady},
      {"larger than target", true, true, 500107862017ull, 500107862016ull, kMsgDataTooBig},
      {"full 64-bit range", true, true, ~0ull, ~0ull, kMsgDataTooBig},
      {"just below the full range", true, true, ~0ull - 1, ~0ull, kMsgReady},
      {"small clone to a big disk", true, true, kMiB8 + 4096, 1ull << 40, kMsgReady},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadinessMessage(c.source, c.target, c.selected, c.targetBytes), c.message) << c.what;
  }
}

TEST(Readiness, EnglishTexts) {
  // A number outside the messages gives the same empty text as kMsgReady, so an empty text alone
  // does not prove readiness.
  const std::pair<uint32_t, std::string> cases[] = {
      {kMsgTargetNotFound, "Target disk not found."},
      {kMsgDataTooBig, "The data is too big to clone, please click \"Filter\" to select files."},
      {kMsgNoDataSelected, "No any data is selected to clone, please click \"Filter\" to select files."},
      {kMsgSourceNotFound, "Source not found."},
      {kMsgReady, ""},
      {kMsgTargetNotFound - 1, ""},  // neighbouring numbers are not readiness messages
      {kMsgSourceNotFound + 1, ""},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(ReadinessText(number), text) << number;
}

}  // namespace
}  // namespace d2
