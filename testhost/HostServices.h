// The host functions the plug-in finds through the resolver, and the resolver itself.
// Internal to testhost/.
#pragma once

namespace testhost::internal {

void* Resolve(const char* name);
// A fresh load: no function has been handed out yet.
void ForgetHandOuts();

}  // namespace testhost::internal
