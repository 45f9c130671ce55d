#include "testhost/HostServices.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "testhost/CallLog.h"
#include "testhost/FaultSwitches.h"
#include "testhost/HostState.h"
#include "testhost/StringStore.h"

namespace testhost::internal {
namespace {

enum Service : unsigned {
  kLockString,
  kUnlockString,
  kBuildString,
  kGetCString,
  kSetStringEncoding,
  kLoadGlobalMethod,
  kRegisterMethod,
  kRegisterVersion,
  kLenB,
  kDefineEncoding,
  kServiceCount
};

// What the resolver (or, for the last two, the global-method loader) writes when it
// hands a function out, and that function reads first on every call. The write is a
// plain one under the service's own lock, the read has no synchronisation of its own:
// a plug-in that passes the address on to its other threads must order that with a
// release store and an acquire load, or ThreadSanitizer sees this read race with
// the resolver's write. Nothing else the host does orders the two: the read comes
// before any of the host's own locks.
struct HandOut {
  std::mutex mutex;
  bool handedOut = false;
};
HandOut gHandOuts[kServiceCount];

const char* const kServiceNames[kServiceCount] = {
    "ZOKALockString",       "ZOKAUnlockString",      "ZOKABuildString",
    "StringGetCString",     "ZOKASetStringEncoding", "ZOKALoadGlobalMethod",
    "PluginRegisterMethod", "RegisterPluginVersion", "LenB",
    "DefineEncoding",
};

void* HandOutService(Service service, void* function) {
  HandOut& handOut = gHandOuts[service];
  std::lock_guard lock(handOut.mutex);
  // Written once per load: a second write would race with the readers it did not reach.
  if (!handOut.handedOut) handOut.handedOut = true;
  return function;
}

void ReportNotHandedOut(Service service) {
  Violation(std::string(kServiceNames[service]) + " was called but this load never handed it out");
}

inline void RequireHandedOut(Service service) {
  if (!Lean() && !gHandOuts[service].handedOut) ReportNotHandedOut(service);
}

// Each service has a lean path, short enough to need no registers saved, and the
// checked path out of line.
[[gnu::noinline]] void CheckedLockString(String s) {
  RequireHandedOut(kLockString);
  Log("ZOKALockString", s);
  TakeReference(s, "ZOKALockString", true);
}

[[gnu::noinline]] void CheckedUnlockString(String s) {
  RequireHandedOut(kUnlockString);
  LogUnlock(s);
  DropReference(s, "ZOKAUnlockString", true);
}

[[gnu::noinline]] String CheckedBuildString(const void* contents, std::int32_t length) {
  RequireHandedOut(kBuildString);
  Log("ZOKABuildString", nullptr, length, contents);
  if (contents != nullptr && !Lean()) Violation("ZOKABuildString was passed contents");
  if (length < 0) {
    Violation("ZOKABuildString was asked for a negative length");
    return nullptr;
  }
  if (AnyFault()) {
    if (FaultSet([](const Faults& f) { return f.buildStringFails; })) return nullptr;
    RewriteInputIfAsked();
  }
  StringObject* built = NewBuiltString(static_cast<std::size_t>(length), true);
  NoteBuilt(built);
  return Handle(built);
}

[[gnu::noinline]] char* CheckedStringGetCString(String s) {
  RequireHandedOut(kGetCString);
  Log("StringGetCString", s);
  unsigned char* bytes = nullptr;
  bool built = false;
  if (!VisitLive(s, "StringGetCString", [&](StringObject* object) {
        bytes = object->bytes;
        built = object->builtByPlugin;
      })) {
    return nullptr;
  }
  if (FaultSet([built](const Faults& f) { return built ? f.builtBytesUnavailable : f.inputBytesUnavailable; })) {
    return nullptr;
  }
  return reinterpret_cast<char*>(bytes);
}

[[gnu::noinline]] void CheckedSetStringEncoding(String s, std::uint32_t code) {
  RequireHandedOut(kSetStringEncoding);
  Log("ZOKASetStringEncoding", s, code);
  VisitLive(s, "ZOKASetStringEncoding", [code](StringObject* object) { object->encodingCode.store(code); });
}

[[gnu::noinline]] std::int64_t CheckedLenB(String s) {
  RequireHandedOut(kLenB);
  Log("LenB", s);
  std::int64_t length = 0;
  if (!VisitLive(s, "LenB", [&length](StringObject* object) { length = static_cast<std::int64_t>(object->length); })) {
    return 0;
  }
  if (AnyFault()) {
    VisitFaults([&length](const Faults& f) {
      if (f.lenBReports) length = *f.lenBReports;
    });
  }
  return length;
}

// The short paths, taken in lean mode without faults (PlainLean).
void HostLockString(String s) {
  if (!PlainLean()) [[unlikely]]
    return CheckedLockString(s);
  Object(s)->references.fetch_add(1, std::memory_order_relaxed);
}

void HostUnlockString(String s) {
  if (!PlainLean()) [[unlikely]]
    return CheckedUnlockString(s);
  DropReferenceLean(s);
}

String HostBuildString(const void* contents, std::int32_t length) {
  if (!PlainLean() || length < 0) [[unlikely]]
    return CheckedBuildString(contents, length);
  return Handle(NewLeanBuiltString(static_cast<std::size_t>(length)));
}

char* HostStringGetCString(String s) {
  if (!PlainLean()) [[unlikely]]
    return CheckedStringGetCString(s);
  return reinterpret_cast<char*>(Object(s)->bytes);
}

void HostSetStringEncoding(String s, std::uint32_t code) {
  if (!PlainLean()) [[unlikely]]
    return CheckedSetStringEncoding(s, code);
  Object(s)->encodingCode.store(code, std::memory_order_relaxed);
}

std::int64_t HostLenB(String s) {
  if (!PlainLean()) [[unlikely]]
    return CheckedLenB(s);
  return static_cast<std::int64_t>(Object(s)->length);
}

[[gnu::noinline]] String CheckedDefineEncoding(String s, Encoding encoding) {
  RequireHandedOut(kDefineEncoding);
  Log("DefineEncoding", s, 0, encoding);
  std::size_t length = 0;
  if (!VisitLive(s, "DefineEncoding", [&length](StringObject* object) { length = object->length; })) return nullptr;
  if (FaultSet([](const Faults& f) { return f.defineEncodingFails; })) return nullptr;
  StringObject* copy = NewBuiltString(length, false);
  copy->defined = true;
  copy->definedEncoding = encoding;
  // Copied under the table's lock, from the string as it is then.
  if (!VisitLive(s, "DefineEncoding", [copy](StringObject* object) {
        std::memcpy(copy->bytes, object->bytes, std::min(copy->length, object->length));
      })) {
    Release(Handle(copy));
    return nullptr;
  }
  copy->bytes[copy->length] = 0;
  return Handle(copy);
}

// In lean mode a string whose only reference is the caller's is tagged in place and
// handed back with a second reference, as a host whose strings are shared by reference
// does: the caller lets go of its own and ends with the one. Nobody else holds it, so
// no other thread can be reading or counting it. It reads as the copy would: defined,
// untagged, not the plug-in's. Hostile mode's strings are tagged so too.
String HostDefineEncoding(String s, Encoding encoding) {
  if ((!PlainLean() && (!Lean() || AnyFault())) || s == nullptr) [[unlikely]]
    return CheckedDefineEncoding(s, encoding);
  StringObject* object = Object(s);
  if (object->references.load(std::memory_order_acquire) != 1) return CheckedDefineEncoding(s, encoding);
  object->encodingCode.store(-1, std::memory_order_relaxed);
  object->definedEncoding = encoding;
  object->defined = true;
  object->builtByPlugin = false;
  object->references.store(2, std::memory_order_relaxed);
  return s;
}

void* HostLoadGlobalMethod(const char* className, const char* declaration) {
  RequireHandedOut(kLoadGlobalMethod);
  Log("ZOKALoadGlobalMethod", nullptr, 0, declaration);
  if (className != nullptr) Violation("ZOKALoadGlobalMethod was passed a class name");
  const std::string wanted = declaration != nullptr ? declaration : "";
  if (FaultSet([&wanted](const Faults& f) { return f.unloadableMethods.count(wanted) != 0; })) return nullptr;
  if (wanted == kLenBDeclaration) return HandOutService(kLenB, reinterpret_cast<void*>(&HostLenB));
  if (wanted == kDefineEncodingDeclaration) {
    return HandOutService(kDefineEncoding, reinterpret_cast<void*>(&HostDefineEncoding));
  }
  return nullptr;
}

template <typename T>
T ReadAt(const unsigned char* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

void HostPluginRegisterMethod(const void* record) {
  RequireHandedOut(kRegisterMethod);
  Log("PluginRegisterMethod", nullptr, 0, record);
  RegisteredMethod method;
  const auto* bytes = static_cast<const unsigned char*>(record);
  method.recordBytes.assign(bytes, bytes + 48);
  method.function = ReadAt<const void*>(bytes, 0);
  method.wordAt8 = ReadAt<std::uint64_t>(bytes, 8);
  const char* declaration = ReadAt<const char*>(bytes, 16);
  method.declaration = declaration != nullptr ? declaration : "";
  method.flags = ReadAt<std::uint32_t>(bytes, 24);
  method.wordAt28 = ReadAt<std::uint32_t>(bytes, 28);
  method.wordAt32 = ReadAt<std::uint64_t>(bytes, 32);
  method.wordAt40 = ReadAt<std::uint64_t>(bytes, 40);
  Registrations& registrations = TheRegistrations();
  std::lock_guard lock(registrations.mutex);
  registrations.methods.push_back(std::move(method));
}

void HostRegisterPluginVersion(std::int32_t version) {
  RequireHandedOut(kRegisterVersion);
  Log("RegisterPluginVersion", nullptr, version);
  Registrations& registrations = TheRegistrations();
  std::lock_guard lock(registrations.mutex);
  registrations.versions.push_back(version);
}

// The functions the resolver knows, in Service order.
void* const kResolvable[] = {
    reinterpret_cast<void*>(&HostLockString),           reinterpret_cast<void*>(&HostUnlockString),
    reinterpret_cast<void*>(&HostBuildString),          reinterpret_cast<void*>(&HostStringGetCString),
    reinterpret_cast<void*>(&HostSetStringEncoding),    reinterpret_cast<void*>(&HostLoadGlobalMethod),
    reinterpret_cast<void*>(&HostPluginRegisterMethod), reinterpret_cast<void*>(&HostRegisterPluginVersion),
};

}  // namespace

void* Resolve(const char* name) {
  LogResolverRequest(name);
  const std::string wanted = name != nullptr ? name : "";
  if (FaultSet([&wanted](const Faults& f) { return f.unknownNames.count(wanted) != 0; })) return nullptr;
  for (unsigned service = 0; service < std::size(kResolvable); ++service) {
    if (wanted == kServiceNames[service]) return HandOutService(static_cast<Service>(service), kResolvable[service]);
  }
  return nullptr;
}

void ForgetHandOuts() {
  for (HandOut& handOut : gHandOuts) {
    std::lock_guard lock(handOut.mutex);
    handOut.handedOut = false;
  }
}

}  // namespace testhost::internal
