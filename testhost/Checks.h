// What the host verifies around one call by record: the input gets back its
// references and its bytes unchanged, the result holds one reference and nothing past
// its extra byte, and nothing else built during the call is left alive. Every string
// is looked up in the live table, never read through a handle that may be dead.
// Internal to testhost/.
#pragma once

#include <cstdint>
#include <string_view>

#include "testhost/StandInHost.h"

namespace testhost::internal {

struct BeforeCall {
  bool inputLive = true;  // false for a data handle that names no live string: no call is made
  int inputReferences = 0;
  std::uint64_t firstSerial = 0;  // strings made during the call have this or larger
};

BeforeCall CheckBeforeCall(std::string_view name, String data);
void CheckAfterCall(std::string_view name, String data, const BeforeCall& before, String result);

}  // namespace testhost::internal
