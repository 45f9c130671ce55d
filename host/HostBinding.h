// The plug-in's only way to the host: one wrapper per host service, each of which
// looks its host function up on first use, keeps it, and calls through it. A service
// the host cannot provide gives the wrapper's neutral result (null, 0, or nothing).
// The wrappers are inline: once bound, a call is one acquire load, one test and the
// call itself; the first call of each goes out of line to look the function up.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/HostTypes.h"

// Kept by the entry point before anything else runs.
void SetHostResolver(HostResolver resolver);
void* ResolveHostFunction(const char* name);

namespace host_binding {

// One slot per host service. Slots start null, are filled by whichever call first
// needs them (every filler stores the same address) and are never cleared. Plain
// atomic loads and stores: no lock, no read-modify-write, nothing to initialise at load.
enum HostFunction : unsigned {
  kBuildString,
  kLockString,
  kUnlockString,
  kLoadGlobalMethod,
  kSetStringEncoding,
  kRegisterMethod,
  kGetCString,
  kLenB,
  kDefineEncoding,
  kHostFunctionCount
};

// Constant-initialized (constinit where it is defined), which the check cannot see here.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
extern constinit std::atomic<void*> gSlots[kHostFunctionCount];
static_assert(std::atomic<void*>::is_always_lock_free);

// The slot's address after looking it up; null when the host has none (the slot
// stays empty, so the next call asks again).
[[gnu::visibility("hidden"), gnu::cold]] void* BindSlot(HostFunction function);

template <HostFunction kFunction, typename Result, typename... Arguments>
inline Result (*Bound())(Arguments...) {
  void* address = gSlots[kFunction].load(std::memory_order_acquire);
  if (address == nullptr) [[unlikely]]
    address = BindSlot(kFunction);
  return reinterpret_cast<Result (*)(Arguments...)>(address);
}

}  // namespace host_binding

// True when the host took the reference; only then is there one to give back.
inline bool LockString(HostString s) {
  auto* lock = host_binding::Bound<host_binding::kLockString, void, HostString>();
  if (lock == nullptr) return false;
  lock(s);
  return true;
}

inline void UnlockString(HostString s) {
  if (auto* unlock = host_binding::Bound<host_binding::kUnlockString, void, HostString>()) unlock(s);
}

// True when the host can take a reference back: only then may the plug-in build a
// string that it might not return.
inline bool CanReleaseStrings() {
  return host_binding::Bound<host_binding::kUnlockString, void, HostString>() != nullptr;
}

inline HostString BuildString(const void* contents, std::int32_t length) {
  auto* build = host_binding::Bound<host_binding::kBuildString, HostString, const void*, std::int32_t>();
  return build != nullptr ? build(contents, length) : nullptr;
}

// The host's StringGetCString, bound on first use; null when the host has none. A
// caller that asks for several strings' bytes binds it once, at the first.
using StringBytesFunction = char* (*)(HostString);
inline StringBytesFunction BoundStringBytes() {
  return host_binding::Bound<host_binding::kGetCString, char*, HostString>();
}
inline unsigned char* StringBytesThrough(StringBytesFunction bytes, HostString s) {
  return bytes != nullptr ? reinterpret_cast<unsigned char*>(bytes(s)) : nullptr;
}

// For a string the plug-in built, the bytes are writable and one extra byte follows them.
inline unsigned char* StringBytes(HostString s) { return StringBytesThrough(BoundStringBytes(), s); }

inline void SetStringEncoding(HostString s, std::uint32_t code) {
  if (auto* set = host_binding::Bound<host_binding::kSetStringEncoding, void, HostString, std::uint32_t>()) {
    set(s, code);
  }
}

inline void* LoadGlobalMethod(const char* declaration) {
  auto* load = host_binding::Bound<host_binding::kLoadGlobalMethod, void*, const char*, const char*>();
  return load != nullptr ? load(nullptr, declaration) : nullptr;
}

inline void RegisterMethod(const MethodRecord* record) {
  if (auto* registerMethod = host_binding::Bound<host_binding::kRegisterMethod, void, const MethodRecord*>()) {
    registerMethod(record);
  }
}

inline std::int64_t StringByteLength(HostString s) {
  auto* lenB = host_binding::Bound<host_binding::kLenB, std::int64_t, HostString>();
  return lenB != nullptr ? lenB(s) : 0;
}

// A decoder's last step: the host's tagged copy of `result` replaces it. Without
// the host's DefineEncoding, `result` itself is returned untouched.
inline HostString ApplyEncoding(HostString result, TextEncoding encoding) {
  if (result == nullptr) return nullptr;
  auto* defineEncoding = host_binding::Bound<host_binding::kDefineEncoding, HostString, HostString, TextEncoding>();
  if (defineEncoding == nullptr) return result;
  HostString tagged = defineEncoding(result, encoding);
  UnlockString(result);
  return tagged;
}
