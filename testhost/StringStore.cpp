#include "testhost/StringStore.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "testhost/CallLog.h"
#include "testhost/FaultSwitches.h"
#include "testhost/HostState.h"

namespace testhost::internal {
namespace {

constexpr unsigned char kCanary[kCanarySize] = {0xDE, 0xAD, 0xBE, 0xEF, 0xCA, 0xFE, 0xF0, 0x0D,
                                                0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69, 0x0F, 0xF0};

// Read once at start-up, so the lean path makes no guarded read of a static.
const bool gHostile = HostileMode();

// Results from this length on live in pages that are only committed when written.
constexpr std::size_t kLazyStringLength = std::size_t{1} << 28;

struct LeanThread;

struct Table {
  std::mutex mutex;
  std::unordered_set<StringObject*> live;
  std::uint64_t nextSerial = 1;
  std::vector<const LeanThread*> leanThreads;  // the threads that hold lean strings' blocks
  std::int64_t endedThreadsLeanBlocks = 0;     // taken and not given back, of threads that ended
};

Table& TheTable() {
  static Table table;
  return table;
}

// Strings made in lean mode are not entered in the table. Each has one heap block from
// its thread's cache of blocks (by power-of-two size, so a call makes no trip to the
// allocator), and the caches count what they hand out: the lean strings alive are
// the blocks taken from the allocator, less those given back to it, less those lying
// in caches. A string made on one thread and released on another moves its block to
// the other's cache; the sums stay right. Each count is written by its own thread
// alone, a plain load and store, and read by LiveStrings. A cached block holds a
// recyclable object, so the builder only sets what differs between strings.
constexpr std::size_t kSmallestBlock = 128;
constexpr std::uint8_t kBlockSizes = 8;  // 128 bytes to 16 KiB
constexpr std::uint8_t kUncached = 0xFF;
constexpr std::size_t kBlocksPerSize = 8;

struct CachedBlocks {
  std::atomic<std::size_t> count;
  void* blocks[kBlocksPerSize];
};

struct LeanThread {
  CachedBlocks cached[kBlockSizes];
  std::atomic<std::int64_t> allocated;  // blocks taken from the allocator
  std::atomic<std::int64_t> freed;      // blocks given back to it
  // How many blocks each size's cache may hold: none until the thread is listed, so
  // one comparison tells both.
  std::size_t room;
};
constinit thread_local LeanThread tLean{};

void Bump(std::atomic<std::int64_t>& count) {
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

std::int64_t BlocksInUse(const LeanThread& thread) {
  std::int64_t inUse = thread.allocated.load(std::memory_order_relaxed) - thread.freed.load(std::memory_order_relaxed);
  for (const CachedBlocks& cached : thread.cached)
    inUse -= static_cast<std::int64_t>(cached.count.load(std::memory_order_relaxed));
  return inUse;
}

// At a thread's end its cached blocks are freed and its count joins the ended threads'.
struct ThreadEnd {
  ~ThreadEnd() {
    LeanThread& mine = tLean;
    for (CachedBlocks& cached : mine.cached) {
      const std::size_t count = cached.count.load(std::memory_order_relaxed);
      for (std::size_t i = 0; i < count; ++i) {
        std::free(cached.blocks[i]);
        Bump(mine.freed);
      }
      cached.count.store(0, std::memory_order_relaxed);
    }
    std::lock_guard lock(TheTable().mutex);
    TheTable().endedThreadsLeanBlocks += BlocksInUse(mine);
    std::erase(TheTable().leanThreads, &mine);
    mine.room = 0;
  }
};

void ListThisThread() {
  thread_local ThreadEnd end;
  (void)end;
  std::lock_guard lock(TheTable().mutex);
  TheTable().leanThreads.push_back(&tLean);
  tLean.room = kBlocksPerSize;
}

// The size class of a block of `bytes`, which is never 0 (a block holds at least an
// object): the smallest class for up to kSmallestBlock, then one for each doubling.
// Classes from kBlockSizes on are too large to cache.
std::size_t SizeClass(std::size_t bytes) {
  constexpr std::size_t kSmallestBits = std::bit_width(kSmallestBlock - 1);
  return std::bit_width((bytes - 1) | (kSmallestBlock - 1)) - kSmallestBits;
}

std::uint8_t BlockSize(std::size_t bytes) {
  const std::size_t size = SizeClass(bytes);
  return size < kBlockSizes ? static_cast<std::uint8_t>(size) : kUncached;
}

[[gnu::noinline]] void* TakeBlockFromAllocator(std::size_t bytes, std::uint8_t size) {
  LeanThread& mine = tLean;
  if (mine.room == 0) ListThisThread();
  Bump(mine.allocated);
  return std::malloc(size != kUncached ? kSmallestBlock << size : bytes);
}

// The last block cached in `cached`, which holds one.
[[gnu::always_inline]] inline void* PopBlock(CachedBlocks& cached, std::size_t count) {
  void* block = cached.blocks[count - 1];
  cached.count.store(count - 1, std::memory_order_relaxed);
  return block;
}

// A block of at least `bytes` for a lean string, and its size class.
[[gnu::always_inline]] inline void* TakeBlock(std::size_t bytes, std::uint8_t& size) {
  size = BlockSize(bytes);
  if (size != kUncached) {
    CachedBlocks& cached = tLean.cached[size];
    const std::size_t count = cached.count.load(std::memory_order_relaxed);
    if (count > 0) return PopBlock(cached, count);
  }
  return TakeBlockFromAllocator(bytes, size);
}

[[gnu::always_inline]] inline void PushBlock(CachedBlocks& cached, std::size_t count, void* block) {
  cached.blocks[count] = block;
  cached.count.store(count + 1, std::memory_order_relaxed);
}

[[gnu::noinline]] void GiveBackBlockSlowly(void* block, std::uint8_t size) {
  LeanThread& mine = tLean;
  if (mine.room == 0) ListThisThread();
  const std::size_t count =
      size != kUncached ? mine.cached[size].count.load(std::memory_order_relaxed) : kBlocksPerSize;
  if (count < kBlocksPerSize) return PushBlock(mine.cached[size], count, block);
  Bump(mine.freed);
  std::free(block);
}

// `size` may be kUncached.
[[gnu::always_inline]] inline void GiveBackBlock(void* block, std::uint8_t size) {
  LeanThread& mine = tLean;
  if (size != kUncached) {
    const std::size_t count = mine.cached[size].count.load(std::memory_order_relaxed);
    if (count < mine.room) return PushBlock(mine.cached[size], count, block);
  }
  GiveBackBlockSlowly(block, size);
}

// Enters a new string in the table; lean strings are counted by their blocks.
void Register(StringObject* object) {
  if (object->leanBlock) return;
  object->creator = std::this_thread::get_id();
  object->registered = true;
  std::lock_guard lock(TheTable().mutex);
  object->serial = TheTable().nextSerial++;
  TheTable().live.insert(object);
}

[[gnu::always_inline]] inline StringObject* Allocate(std::size_t bytesAfterObject) {
  const std::size_t bytes = sizeof(StringObject) + bytesAfterObject;
  const bool lean = Lean();
  std::uint8_t blockSize = kUncached;
  void* block = lean ? TakeBlock(bytes, blockSize) : std::malloc(bytes);
  if (block == nullptr) std::abort();
  auto* object = new (block) StringObject;
  object->leanBlock = lean;
  object->blockSize = blockSize;
  return object;
}

}  // namespace

StringObject* InLeanBlock(void* block, std::uint8_t blockSize, std::size_t length, bool byPlugin);

namespace {

// An object's block goes back where it came from. A cached block rests holding a
// recyclable object, as NewLeanBuiltString expects to find it.
void FreeBlock(StringObject* object) {
  const bool lean = object->leanBlock;
  const std::uint8_t blockSize = object->blockSize;
  object->~StringObject();
  if (lean) {
    if (blockSize != kUncached) InLeanBlock(object, blockSize, 0, true);
    GiveBackBlock(object, blockSize);
  } else {
    std::free(object);
  }
}

// One heap block: the object, then `size` bytes for the string.
StringObject* NewInline(std::size_t size) {
  StringObject* object = Allocate(size);
  object->bytes = reinterpret_cast<unsigned char*>(object + 1);
  return object;
}

StringObject* NewPaged(std::size_t size) {
  StringObject* object = Allocate(0);
  object->storage = Storage::kPages;
  object->bytes = MapGuarded(size, object->pages);
  return object;
}

// The end of a string that has left the table (or its lean count).
void Finish(StringObject* object) {
  ForgetBuilt(object);
  if (object->hasCanary && !CanaryIntact(object)) Violation("a built string was written past its extra byte");
  if (object->storage == Storage::kPages) Unmap(object->pages);
  FreeBlock(object);
}

// The last reference is gone.
[[gnu::noinline]] void Destroy(StringObject* object) {
  if (object->registered) {
    std::lock_guard lock(TheTable().mutex);
    TheTable().live.erase(object);
  }
  Finish(object);
}

void ReportDead(const char* function) {
  Violation(std::string(function) + " was passed something that is not a live string");
}

bool GuardInputs() {
  if (HostileMode()) return true;
  bool guard = false;
  VisitFaults([&guard](const Faults& faults) { guard = faults.guardPages; });
  return guard;
}

}  // namespace

bool CanaryIntact(const StringObject* object) {
  return std::memcmp(object->bytes + object->length + 1, kCanary, sizeof kCanary) == 0;
}

std::uint64_t Checksum(const unsigned char* bytes, std::size_t length) {
  std::uint64_t hash = 0xCBF29CE484222325;
  for (std::size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3;
  return hash;
}

StringObject* NewCheckedBuilt(std::size_t length, bool byPlugin);

StringObject* InLeanBlock(void* block, std::uint8_t blockSize, std::size_t length, bool byPlugin) {
  auto* object = new (block) StringObject;
  object->leanBlock = true;
  object->blockSize = blockSize;
  object->bytes = reinterpret_cast<unsigned char*>(object + 1);
  object->builtByPlugin = byPlugin;
  object->length = length;
  object->recyclable = blockSize != kUncached;
  return object;
}

[[gnu::noinline]] StringObject* NewLeanBuiltFromAllocator(std::size_t length, bool byPlugin) {
  std::uint8_t blockSize = kUncached;
  void* block = TakeBlock(sizeof(StringObject) + length + 1, blockSize);
  if (block == nullptr) std::abort();
  return InLeanBlock(block, blockSize, length, byPlugin);
}

// Lean mode's whole path: a block from the thread's cache, and the object in it.
StringObject* NewLeanBuilt(std::size_t length, bool byPlugin) {
  const std::uint8_t blockSize = BlockSize(sizeof(StringObject) + length + 1);
  if (blockSize == kUncached) return NewLeanBuiltFromAllocator(length, byPlugin);
  CachedBlocks& cached = tLean.cached[blockSize];
  const std::size_t count = cached.count.load(std::memory_order_relaxed);
  if (count == 0) return NewLeanBuiltFromAllocator(length, byPlugin);
  return InLeanBlock(PopBlock(cached, count), blockSize, length, byPlugin);
}

void DestroyUnlisted(StringObject* object) {
  // Lean mode's built strings end without a call out of this file; their blocks are
  // always of a cached size.
  if (object->recyclable) [[likely]] {
    LeanThread& mine = tLean;
    CachedBlocks& cached = mine.cached[object->blockSize];
    const std::size_t count = cached.count.load(std::memory_order_relaxed);
    if (count < mine.room) [[likely]]
      return PushBlock(cached, count, object);
    return GiveBackBlockSlowly(object, object->blockSize);
  }
  Destroy(object);
}

// Built strings get their extra byte, and outside lean mode a canary after it: on the
// heap, or, when large or in hostile mode, in pages that end where an inaccessible
// page begins.
StringObject* NewBuiltString(std::size_t length, bool byPlugin) {
  if (Lean() && length < kLazyStringLength && !gHostile) return NewLeanBuilt(length, byPlugin);
  return NewCheckedBuilt(length, byPlugin);
}

StringObject* NewLeanBuiltString(std::size_t length) {
  const std::size_t blockSize = SizeClass(sizeof(StringObject) + length + 1);
  if (blockSize < kBlockSizes) [[likely]] {
    CachedBlocks& cached = tLean.cached[blockSize];
    const std::size_t count = cached.count.load(std::memory_order_relaxed);
    if (count != 0) [[likely]] {
      // Every cached block holds a recyclable object (a lean built string's, given back
      // as it was, or one FreeBlock made): only what differs between strings is set.
      // Lean strings are never locked (locks are counted for strings in the table).
      auto* object = static_cast<StringObject*>(PopBlock(cached, count));
      object->references.store(1, std::memory_order_relaxed);
      object->encodingCode.store(-1, std::memory_order_relaxed);
      object->length = length;
      object->definedEncoding = nullptr;
      object->builtByPlugin = true;
      object->defined = false;
      return object;
    }
  }
  return NewBuiltString(length, true);
}

[[gnu::noinline]] StringObject* NewCheckedBuilt(std::size_t length, bool byPlugin) {
  const bool lean = Lean();
  const std::size_t size = length + 1 + (lean ? 0 : kCanarySize);
  StringObject* object = length >= kLazyStringLength || HostileMode() ? NewPaged(size) : NewInline(size);
  object->builtByPlugin = byPlugin;
  object->length = length;
  if (!lean) {
    // Filler that shows bytes the plug-in left unwritten.
    if (length < kLazyStringLength && Thorough()) std::memset(object->bytes, 0xA5, length + 1);
    std::memcpy(object->bytes + length + 1, kCanary, sizeof kCanary);
    object->hasCanary = true;
  }
  Register(object);
  return object;
}

void TakeReferenceChecked(String s, const char* function, bool lock) {
  VisitLive(s, function, [lock](StringObject* object) {
    object->references.fetch_add(1, std::memory_order_relaxed);
    if (lock) object->locks.fetch_add(1, std::memory_order_relaxed);
  });
}

void DropReferenceChecked(String s, const char* function, bool unlock) {
  // Outside lean mode the count drops under the table's lock, so the string leaves the
  // table in the same step as its last reference.
  StringObject* doomed = nullptr;
  bool live = false;
  {
    std::lock_guard lock(TheTable().mutex);
    StringObject* object = Object(s);
    live = s != nullptr && TheTable().live.count(object) != 0;
    if (live) {
      if (unlock) object->locks.fetch_sub(1, std::memory_order_relaxed);
      if (object->references.fetch_sub(1, std::memory_order_relaxed) == 1) {
        TheTable().live.erase(object);
        doomed = object;
      }
    }
  }
  if (!live) ReportDead(function);
  if (doomed != nullptr) Finish(doomed);
}

std::uint64_t NextSerial() {
  std::lock_guard lock(TheTable().mutex);
  return TheTable().nextSerial;
}

bool VisitLiveImpl(String s, const char* function, void (*visit)(StringObject*, void*), void* context) {
  if (Lean() && s != nullptr) {
    visit(Object(s), context);
    return true;
  }
  {
    std::lock_guard lock(TheTable().mutex);
    if (s != nullptr && TheTable().live.count(Object(s)) != 0) {
      visit(Object(s), context);
      return true;
    }
  }
  if (function != nullptr) ReportDead(function);
  return false;
}

void ForEachLiveImpl(void (*visit)(StringObject*, void*), void* context) {
  std::lock_guard lock(TheTable().mutex);
  for (StringObject* object : TheTable().live) visit(object, context);
}

}  // namespace testhost::internal

namespace testhost {

bool HostileMode() {
  static const bool hostile = [] {
    const char* value = std::getenv(kHostileModeVariable);
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return hostile;
}

using internal::Handle;
using internal::Object;
using internal::StringObject;
using internal::VisitLive;

String NewString(std::string_view bytes) {
  StringObject* object = nullptr;
  if (internal::GuardInputs()) {
    object = internal::NewPaged(bytes.size());
    if (!bytes.empty()) std::memcpy(object->bytes, bytes.data(), bytes.size());
    internal::MakeReadOnly(object->pages);
  } else {
    // The bytes end the heap block, so a sanitizer sees a read one byte too far.
    object = internal::NewInline(std::max<std::size_t>(bytes.size(), 1));
    // An empty view may have no address, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(object->bytes, bytes.data(), bytes.size());
  }
  object->length = bytes.size();
  object->rewritable = true;
  if (internal::Thorough()) {
    object->checksum = internal::Checksum(object->bytes, object->length);
    object->checksummed = true;
  }
  internal::Register(object);
  return Handle(object);
}

String NewZeroString(std::size_t length) {
  StringObject* object = internal::NewPaged(length);
  object->length = length;
  // Read-only, so the host needs no checksum to know the bytes stay zero.
  internal::MakeReadOnly(object->pages);
  internal::Register(object);
  return Handle(object);
}

String NewRepeatedString(std::string_view pattern, std::size_t length) {
  StringObject* object = internal::Allocate(0);
  object->storage = internal::Storage::kPages;
  object->length = length;
  object->bytes = internal::MapRepeated(pattern, length, object->pages);
  internal::Register(object);
  return Handle(object);
}

String NewStringOver(const void* bytes, std::size_t length) {
  StringObject* object = internal::Allocate(0);
  object->storage = internal::Storage::kBorrowed;
  object->length = length;
  // The host hands the plug-in writable bytes only for strings the plug-in built.
  object->bytes = static_cast<unsigned char*>(const_cast<void*>(bytes));
  internal::Register(object);
  return Handle(object);
}

void Release(String s) {
  if (s != nullptr) internal::DropReference(s, "Release", false);
}

std::size_t LiveStrings() {
  internal::Table& table = internal::TheTable();
  std::lock_guard lock(table.mutex);
  std::int64_t count = static_cast<std::int64_t>(table.live.size()) + table.endedThreadsLeanBlocks;
  for (const internal::LeanThread* thread : table.leanThreads) count += internal::BlocksInUse(*thread);
  return static_cast<std::size_t>(count);
}

}  // namespace testhost
