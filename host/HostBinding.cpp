#include "host/HostBinding.h"

#include <atomic>

namespace {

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

// Looked up through the resolver by name, or (the last two) through the host's
// global-method loader by declaration.
constexpr const char* kLookupKeys[kHostFunctionCount] = {
    "ZOKABuildString",
    "ZOKALockString",
    "ZOKAUnlockString",
    "ZOKALoadGlobalMethod",
    "ZOKASetStringEncoding",
    "PluginRegisterMethod",
    "StringGetCString",
    "LenB( s as string ) as integer",
    "DefineEncoding( s as String, enc as TextEncoding ) as String",
};

constinit std::atomic<HostResolver> gResolver{nullptr};
constinit std::atomic<void*> gSlots[kHostFunctionCount] = {};

static_assert(std::atomic<void*>::is_always_lock_free);
static_assert(std::atomic<HostResolver>::is_always_lock_free);

bool IsGlobalMethod(HostFunction function) { return function == kLenB || function == kDefineEncoding; }

// The slot's address, filling the slot first if it is empty. A lookup that gives
// null leaves the slot empty, so the next call asks the host again.
void* Bound(HostFunction function) {
  void* address = gSlots[function].load(std::memory_order_acquire);
  if (address != nullptr) return address;
  const char* key = kLookupKeys[function];
  address = IsGlobalMethod(function) ? LoadGlobalMethod(key) : ResolveHostFunction(key);
  if (address != nullptr) gSlots[function].store(address, std::memory_order_release);
  return address;
}

template <typename Signature>
Signature* BoundAs(HostFunction function) {
  return reinterpret_cast<Signature*>(Bound(function));
}

}  // namespace

void SetHostResolver(HostResolver resolver) { gResolver.store(resolver, std::memory_order_release); }

void* ResolveHostFunction(const char* name) {
  HostResolver resolver = gResolver.load(std::memory_order_acquire);
  return resolver != nullptr ? resolver(name) : nullptr;
}

bool LockString(HostString s) {
  auto* lock = BoundAs<void(HostString)>(kLockString);
  if (lock != nullptr) lock(s);
  return lock != nullptr;
}

void UnlockString(HostString s) {
  if (auto* unlock = BoundAs<void(HostString)>(kUnlockString)) unlock(s);
}

HostString BuildString(const void* contents, std::int32_t length) {
  auto* build = BoundAs<HostString(const void*, std::int32_t)>(kBuildString);
  return build != nullptr ? build(contents, length) : nullptr;
}

unsigned char* StringBytes(HostString s) {
  auto* bytes = BoundAs<char*(HostString)>(kGetCString);
  return bytes != nullptr ? reinterpret_cast<unsigned char*>(bytes(s)) : nullptr;
}

void SetStringEncoding(HostString s, std::uint32_t code) {
  if (auto* set = BoundAs<void(HostString, std::uint32_t)>(kSetStringEncoding)) set(s, code);
}

void* LoadGlobalMethod(const char* declaration) {
  auto* load = BoundAs<void*(const char*, const char*)>(kLoadGlobalMethod);
  return load != nullptr ? load(nullptr, declaration) : nullptr;
}

void RegisterMethod(const MethodRecord* record) {
  if (auto* registerMethod = BoundAs<void(const MethodRecord*)>(kRegisterMethod)) {
    registerMethod(record);
  }
}

std::int64_t StringByteLength(HostString s) {
  auto* lenB = BoundAs<std::int64_t(HostString)>(kLenB);
  return lenB != nullptr ? lenB(s) : 0;
}

HostString ApplyEncoding(HostString result, TextEncoding encoding) {
  if (result == nullptr) return nullptr;
  auto* defineEncoding = BoundAs<HostString(HostString, TextEncoding)>(kDefineEncoding);
  if (defineEncoding == nullptr) return result;
  HostString tagged = defineEncoding(result, encoding);
  UnlockString(result);
  return tagged;
}
