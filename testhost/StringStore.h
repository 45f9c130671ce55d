// The host's reference-counted strings and the table of live ones. Outside lean mode
// every handle is looked up in that table before anything is read through it, so a
// handle the plug-in let go of too often is a violation, never a read of freed memory.
// Internal to testhost/.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "testhost/GuardedMemory.h"
#include "testhost/HostState.h"
#include "testhost/StandInHost.h"

namespace testhost::internal {

// Where a string's bytes live: after the object in its one heap block, in pages of
// their own, or in the caller's memory.
enum class Storage : std::uint8_t { kInline, kPages, kBorrowed };

struct StringObject {
  std::atomic<int> references{1};
  std::atomic<int> locks{0};
  std::atomic<std::int64_t> encodingCode{-1};
  std::size_t length = 0;
  unsigned char* bytes = nullptr;
  Pages pages;
  Encoding definedEncoding = nullptr;
  std::uint64_t serial = 0;  // strings made later have larger serials; 0 outside the table
  std::thread::id creator;
  std::uint64_t checksum = 0;
  Storage storage = Storage::kInline;
  std::uint8_t blockSize = 0xFF;  // lean mode's block cache: the size class of the object's block
  bool builtByPlugin = false;
  bool defined = false;
  bool hasCanary = false;    // built strings: a canary follows the extra byte
  bool checksummed = false;  // inputs: their bytes must come back unchanged
  bool registered = false;   // in the live table; strings made in lean mode are only counted
  bool leanBlock = false;    // made in lean mode: its block comes from the thread's cache
  bool rewritable = false;   // the host's own copy of the caller's bytes (NewString)
  bool latestBuilt = false;  // the call log may hold it as its thread's latest built string
  // Made by lean mode's builder in a cached size: its end only gives its block back,
  // and the object stays in the block, ready for the next string built in it.
  bool recyclable = false;
};

inline StringObject* Object(String s) { return reinterpret_cast<StringObject*>(s); }
inline String Handle(StringObject* object) { return reinterpret_cast<String>(object); }

inline constexpr std::size_t kCanarySize = 16;
bool CanaryIntact(const StringObject* object);
std::uint64_t Checksum(const unsigned char* bytes, std::size_t length);

// A string for ZOKABuildString (byPlugin) or DefineEncoding: `length` bytes, the extra
// byte, and outside lean mode a canary and filler.
StringObject* NewBuiltString(std::size_t length, bool byPlugin);
// Lean mode's ZOKABuildString outside hostile mode: a block from the thread's cache, or
// NewBuiltString's way for a size the cache does not keep.
StringObject* NewLeanBuiltString(std::size_t length);

void TakeReferenceChecked(String s, const char* function, bool lock);
void DropReferenceChecked(String s, const char* function, bool unlock);
// The end of a string whose last reference the caller dropped in lean mode.
void DestroyUnlisted(StringObject* object);

// The reference counting the host's lock and unlock do. Outside lean mode the handle
// is looked up first, and one that names no live string is reported under `function`.
inline void TakeReference(String s, const char* function, bool lock) {
  if (!Lean()) return TakeReferenceChecked(s, function, lock);
  Object(s)->references.fetch_add(1, std::memory_order_relaxed);
}
// Lean mode's drop: when the only reference is the caller's, no other thread can be
// counting, so the last reference costs no read-modify-write.
inline void DropReferenceLean(String s) {
  StringObject* object = Object(s);
  if (object->references.load(std::memory_order_acquire) == 1 ||
      object->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    DestroyUnlisted(object);
  }
}
inline void DropReference(String s, const char* function, bool unlock) {
  if (!Lean()) return DropReferenceChecked(s, function, unlock);
  DropReferenceLean(s);
}

// The serial the next registered string gets.
std::uint64_t NextSerial();

// Runs `visit(object)` under the table's lock if `s` names a live string (in lean
// mode, without looking); otherwise reports `function` (unless null) and gives false.
bool VisitLiveImpl(String s, const char* function, void (*visit)(StringObject*, void*), void* context);
template <typename Visit>
bool VisitLive(String s, const char* function, Visit visit) {
  return VisitLiveImpl(
      s, function, [](StringObject* object, void* context) { (*static_cast<Visit*>(context))(object); }, &visit);
}

// Runs `visit(object)` for every string in the table, under its lock.
void ForEachLiveImpl(void (*visit)(StringObject*, void*), void* context);
template <typename Visit>
void ForEachLive(Visit visit) {
  ForEachLiveImpl([](StringObject* object, void* context) { (*static_cast<Visit*>(context))(object); }, &visit);
}

}  // namespace testhost::internal
