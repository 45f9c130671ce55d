/*
 * Plays the host for a plug-in under test: it loads the image, gives its entry point a resolver,
 * and lets the plug-in register methods and call back for strings. A test makes input strings,
 * runs a registered method by name and reads the result, while the host notes calls and violations
 * for the test to inspect. The declaration a method registered decides which function signature it
 * is called with. Strings are reference-counted objects behind opaque handles. The records, faults
 * and set of live strings sit in one state object under one mutex, and loading a plug-in first
 * unloads the previous one.
 */
#include "testhost/StandInHost.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace testhost {
namespace {

constexpr std::uint64_t kStringMagic = 0x5354414E44494E53;  // "STANDINS"
// Lies right after the extra byte of a built string, so a write that runs past the end changes it
// and CanaryIntact can tell.
constexpr unsigned char kCanary[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0xCA, 0xFE, 0xF0, 0x0D,
                                       0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69, 0x0F, 0xF0};

// Starts with one reference, held by whoever made it; the drop to zero frees it. The locks count
// is kept apart and plays no part in the lifetime, it only lets CheckAfterCall notice an input
// left locked.
struct StringObject {
  std::uint64_t magic = kStringMagic;
  std::atomic<int> references{1};
  std::atomic<int> locks{0};
  bool builtByPlugin = false;
  bool defined = false;
  Encoding definedEncoding = nullptr;
  // Minus one means that no encoding was set. The field is 64 bits wide so that any 32-bit code
  // stays distinct from that mark.
  std::atomic<std::int64_t> encodingCode{-1};
  std::size_t length = 0;
  unsigned char* bytes = nullptr;
  // Either a heap block of `length` (+ extra byte and canary for built strings), or pages.
  void* mapping = nullptr;
  // Counts the guard page as well: munmap needs the whole size, and MakeReadOnly subtracts one
  // page from it.
  std::size_t mappingSize = 0;
  std::uint64_t serial = 0;  // strings made later have larger serials
  // Lets the leak check in CheckAfterCall blame a call only for strings made on its own thread.
  std::thread::id creator = std::this_thread::get_id();
  bool hasCanary = false;    // built strings: a canary follows the extra byte
  bool checksummed = false;  // inputs: their bytes must come back unchanged
  std::uint64_t checksum = 0;
};

struct EncodingObject {
  std::uint32_t code;
};

// The mutex guards all the other fields and is not recursive, so Violation, Log, Register and
// FromFaults must not be called while it is held.
struct HostState {
  std::mutex mutex;
  Faults faults;
  void* library = nullptr;
  std::string libraryCopy;
  std::vector<std::int32_t> versions;
  std::vector<RegisteredMethod> methods;
  std::vector<std::string> resolverRequests;
  std::vector<HostCall> calls;
  std::vector<std::string> violations;
  std::unordered_set<StringObject*> live;
  std::uint64_t nextSerial = 1;
  // Each thread's most recent ZOKABuildString result: an unlock looks only at its own
  // thread's, which no other thread is filling.
  std::unordered_map<std::thread::id, StringObject*> lastBuilt;
  std::vector<EncodingObject*> encodings;
};

HostState& State() {
  static HostState state;
  return state;
}

StringObject* Object(String s) { return reinterpret_cast<StringObject*>(s); }
String Handle(StringObject* object) { return reinterpret_cast<String>(object); }

// Takes the state mutex itself, so callers that found the trouble under the lock leave that scope
// first.
void Violation(std::string what) {
  std::lock_guard lock(State().mutex);
  State().violations.push_back(std::move(what));
}

std::atomic<bool> gLogging{true};

void Log(const char* function, String s, std::int64_t value = 0, const void* pointer = nullptr) {
  if (!gLogging.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(State().mutex);
  State().calls.push_back({function, s, value, pointer, {}});
}

// An unlock also records what the latest built string held at that moment, so a test
// can tell whether the result was filled before the input was let go.
void LogUnlock(String s) {
  if (!gLogging.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(State().mutex);
  HostCall call{"ZOKAUnlockString", s, 0, nullptr, {}};
  // Destroy removes a string from this map under the same mutex before freeing its bytes, so an
  // entry found here still has its storage.
  const auto latest = State().lastBuilt.find(std::this_thread::get_id());
  // The cap keeps the log small: for a longer result the unlock is still logged, with builtBytes
  // left empty.
  if (latest != State().lastBuilt.end() && latest->second->length <= 4096) {
    call.builtBytes.assign(reinterpret_cast<const char*>(latest->second->bytes), latest->second->length);
  }
  State().calls.push_back(std::move(call));
}

// Reads the faults in force without copying them: host functions run on every call.
template <typename Read>
auto FromFaults(Read read) {
  // The callback runs with the mutex held, so it must only read the faults and not call back into
  // the host. What it returns is copied out, so it outlives the lock.
  std::lock_guard lock(State().mutex);
  return read(State().faults);
}

// Each step can be undone (an xor, then a multiplication by an odd number modulo 2^64), so
// changing a single byte is certain to change the result. Several changes could in principle
// cancel out.
std::uint64_t Checksum(const unsigned char* bytes, std::size_t length) {
  std::uint64_t hash = 0xCBF29CE484222325;
  for (std::size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3;
  return hash;
}

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// Rounds up: with 4096-byte pages, 4096 bytes need one page, 4097 need two, and zero bytes need
// none.
std::size_t DataPages(std::size_t length) { return (length + PageSize() - 1) / PageSize(); }

// Pages for `length` bytes that end exactly where an inaccessible page begins.
unsigned char* MapGuarded(StringObject* object, std::size_t length) {
  // With 4096-byte pages and a length of 100, the bytes start 3996 into the single data page and
  // reading byte 100 faults. A length of zero maps the guard alone, so even the first byte is out
  // of reach. The start address therefore has no particular alignment.
  const std::size_t page = PageSize();
  const std::size_t dataPages = DataPages(length);
  object->mappingSize = (dataPages + 1) * page;
  // No swap is reserved up front, so a very long string costs memory only for the pages that are
  // touched. Anonymous pages also start as zeros, which NewZeroString relies on.
  void* base =
      mmap(nullptr, object->mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) std::abort();
  object->mapping = base;
  auto* guard = static_cast<unsigned char*>(base) + dataPages * page;
  mprotect(guard, page, PROT_NONE);
  return guard - length;
}

// Inputs that must come back unchanged: their pages become read-only, guard excepted.
void MakeReadOnly(StringObject* object) { mprotect(object->mapping, object->mappingSize - PageSize(), PROT_READ); }

// Serial and membership change under one lock, so serials follow the order in which strings become
// live. Call it once the object is fully set up, since other threads can find it in the live set
// from here on.
void Register(StringObject* object) {
  std::lock_guard lock(State().mutex);
  object->serial = State().nextSerial++;
  State().live.insert(object);
}

// Peeks without using the number up: whatever is registered afterwards has this serial or a larger
// one, which is how a call recognises the strings made during it.
std::uint64_t NextSerial() {
  std::lock_guard lock(State().mutex);
  return State().nextSerial;
}

// Skips the extra byte, which may hold anything. For a length of 10, byte 10 is ignored and bytes
// 11 to 26 are compared.
bool CanaryIntact(const StringObject* object) {
  return std::memcmp(object->bytes + object->length + 1, kCanary, sizeof kCanary) == 0;
}

// Results from this length on live in pages that are only committed when written.
constexpr std::size_t kLazyStringLength = std::size_t{1} << 28;

// Built strings get their extra byte and a canary after it: on the heap, or, when
// large or in hostile mode, in pages that end where an inaccessible page begins.
StringObject* NewBuiltString(std::size_t length, bool byPlugin) {
  auto* object = new StringObject;
  object->builtByPlugin = byPlugin;
  object->length = length;
  // For a length of 10 this is 10 + 1 + 16 = 27 bytes. In guarded pages the canary fills the last
  // 16 bytes before the guard, so a short overrun spoils the canary and a longer one faults at
  // once.
  const std::size_t total = length + 1 + sizeof kCanary;
  if (length >= kLazyStringLength || HostileMode()) {
    object->bytes = MapGuarded(object, total);
  } else {
    object->bytes = static_cast<unsigned char*>(std::malloc(total));
  }
  // Filler that shows bytes the plug-in left unwritten; not worth its time in a benchmark.
  if (length < kLazyStringLength && gLogging.load(std::memory_order_relaxed)) {
    // Covers the extra byte too, so ByteAfterEnd shows 0xA5 if the plug-in did not set it. Lazy
    // strings are left out because filling them would commit all their pages.
    std::memset(object->bytes, 0xA5, length + 1);
  }
  std::memcpy(object->bytes + length + 1, kCanary, sizeof kCanary);
  object->hasCanary = true;
  Register(object);
  return object;
}

// Call it only when the last reference is gone. The string leaves the live set and lastBuilt
// before its storage goes, so neither LogUnlock nor the leak check can reach freed memory through
// them.
void Destroy(StringObject* object) {
  {
    std::lock_guard lock(State().mutex);
    State().live.erase(object);
    std::erase_if(State().lastBuilt, [object](const auto& latest) { return latest.second == object; });
  }
  // Checked here as well as in CheckAfterCall, because a built string may be dropped without ever
  // being returned as a result. It must come before the bytes are freed and after the mutex is
  // released.
  if (object->hasCanary && !CanaryIntact(object)) Violation("a built string was written past its extra byte");
  if (object->mapping != nullptr) {
    munmap(object->mapping, object->mappingSize);
  } else {
    std::free(object->bytes);
  }
  object->magic = 0;
  delete object;
}

// Null counts as a violation too, so a caller that accepts null, as Release does, has to test for
// it first.
bool Valid(String s, const char* function) {
  if (s != nullptr && Object(s)->magic == kStringMagic) return true;
  Violation(std::string(function) + " was passed something that is not a live string");
  return false;
}

// -- The host functions the plug-in finds through the resolver --------------------

void HostLockString(String s) {
  Log("ZOKALockString", s);
  if (!Valid(s, "ZOKALockString")) return;
  // A lock also holds a reference, so the bytes stay in place until the matching unlock even if
  // another holder lets go.
  Object(s)->references.fetch_add(1);
  Object(s)->locks.fetch_add(1);
}

// Logged before anything is released, so the log entry shows the built string as it was while the
// input was still held.
void HostUnlockString(String s) {
  LogUnlock(s);
  if (!Valid(s, "ZOKAUnlockString")) return;
  StringObject* object = Object(s);
  object->locks.fetch_sub(1);
  // fetch_sub returns the old count, so exactly one thread sees the drop from 1 to 0 and destroys
  // the string. An unlock without a matching lock can be that last drop, as the locks count is not
  // consulted.
  const int left = object->references.fetch_sub(1) - 1;
  if (left < 0) Violation("ZOKAUnlockString released a string with no references");
  if (left == 0) Destroy(object);
}

String HostBuildString(const void* contents, std::int32_t length) {
  Log("ZOKABuildString", nullptr, length, contents);
  // Noted but not fatal: the contents are not copied and the string is built all the same.
  if (contents != nullptr) Violation("ZOKABuildString was passed contents");
  if (length < 0) {
    Violation("ZOKABuildString was asked for a negative length");
    return nullptr;
  }
  if (FromFaults([](const Faults& f) { return f.buildStringFails; })) return nullptr;
  // Must happen before the lock below, because registering the new string takes the same mutex.
  StringObject* built = NewBuiltString(static_cast<std::size_t>(length), true);
  std::lock_guard lock(State().mutex);
  // Replaces this thread's previous entry, so a later unlock on the thread reports on the newest
  // built string only.
  State().lastBuilt[std::this_thread::get_id()] = built;
  return Handle(built);
}

char* HostStringGetCString(String s) {
  Log("StringGetCString", s);
  if (!Valid(s, "StringGetCString")) return nullptr;
  // Inputs and results have separate faults, so a test can fail either fetch alone. Copies made by
  // HostDefineEncoding are not marked as built by the plug-in and follow the input fault.
  const bool built = Object(s)->builtByPlugin;
  if (FromFaults([built](const Faults& f) { return built ? f.builtBytesUnavailable : f.inputBytesUnavailable; })) {
    return nullptr;
  }
  // Points into the string's own storage, so it is good only while a reference is held.
  return reinterpret_cast<char*>(Object(s)->bytes);
}

void HostSetStringEncoding(String s, std::uint32_t code) {
  Log("ZOKASetStringEncoding", s, code);
  if (Valid(s, "ZOKASetStringEncoding")) Object(s)->encodingCode.store(code);
}

std::int64_t HostLenB(String s) {
  Log("LenB", s);
  if (!Valid(s, "LenB")) return 0;
  // A fault can make the host report a length that differs from the real one; the string itself is
  // not changed.
  const auto reported = FromFaults([](const Faults& f) { return f.lenBReports; });
  return reported ? *reported : static_cast<std::int64_t>(Object(s)->length);
}

// Leaves the input as it is and returns a new string with one reference for the caller. The
// encoding handle is only remembered for DefinedEncoding, and encodingCode stays unset. The copy
// does not enter lastBuilt, so unlock records still describe the latest ZOKABuildString result.
String HostDefineEncoding(String s, Encoding encoding) {
  Log("DefineEncoding", s, 0, encoding);
  if (!Valid(s, "DefineEncoding")) return nullptr;
  if (FromFaults([](const Faults& f) { return f.defineEncodingFails; })) return nullptr;
  StringObject* copy = NewBuiltString(Object(s)->length, false);
  std::memcpy(copy->bytes, Object(s)->bytes, copy->length);
  // Overwrites the filler in the extra byte, so the copy ends in a zero.
  copy->bytes[copy->length] = 0;
  copy->defined = true;
  copy->definedEncoding = encoding;
  return Handle(copy);
}

void* HostLoadGlobalMethod(const char* className, const char* declaration) {
  Log("ZOKALoadGlobalMethod", nullptr, 0, declaration);
  if (className != nullptr) Violation("ZOKALoadGlobalMethod was passed a class name");
  const std::string wanted = declaration != nullptr ? declaration : "";
  // Tested before the known declarations, so a fault can hide a method that the host does have.
  // The declaration must match in full, letter for letter.
  if (FromFaults([&wanted](const Faults& f) { return f.unloadableMethods.count(wanted) != 0; })) return nullptr;
  if (wanted == kLenBDeclaration) return reinterpret_cast<void*>(&HostLenB);
  if (wanted == kDefineEncodingDeclaration) return reinterpret_cast<void*>(&HostDefineEncoding);
  return nullptr;
}

// Copying the bytes works at any offset and alignment, where a cast pointer would break the
// aliasing rules.
template <typename T>
T ReadAt(const unsigned char* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// Reads the record by fixed offsets, which assumes 8-byte pointers: the fields at 0, 8, 16, 24,
// 28, 32 and 40 add up to 48 bytes. Record and declaration text are copied, so the plug-in may
// reuse both; the function pointer is good only while the image is loaded.
void HostPluginRegisterMethod(const void* record) {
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
  std::lock_guard lock(State().mutex);
  State().methods.push_back(std::move(method));
}

// Repeated reports are all kept in order, so a test can see a version reported twice.
void HostRegisterPluginVersion(std::int32_t version) {
  Log("RegisterPluginVersion", nullptr, version);
  std::lock_guard lock(State().mutex);
  State().versions.push_back(version);
}

// Notes the request before answering, so names that resolve to nothing are on record too. A null
// name is treated as an empty one, and names match exactly, including case.
void* Resolve(const char* name) {
  const std::string wanted = name != nullptr ? name : "";
  {
    std::lock_guard lock(State().mutex);
    State().resolverRequests.push_back(wanted);
    // A fault can make a known function look missing, as on a host that lacks it.
    if (State().faults.unknownNames.count(wanted) != 0) return nullptr;
  }
  if (wanted == "ZOKALockString") return reinterpret_cast<void*>(&HostLockString);
  if (wanted == "ZOKAUnlockString") return reinterpret_cast<void*>(&HostUnlockString);
  if (wanted == "ZOKABuildString") return reinterpret_cast<void*>(&HostBuildString);
  if (wanted == "StringGetCString") return reinterpret_cast<void*>(&HostStringGetCString);
  if (wanted == "ZOKASetStringEncoding") return reinterpret_cast<void*>(&HostSetStringEncoding);
  if (wanted == "ZOKALoadGlobalMethod") return reinterpret_cast<void*>(&HostLoadGlobalMethod);
  if (wanted == "PluginRegisterMethod") return reinterpret_cast<void*>(&HostPluginRegisterMethod);
  if (wanted == "RegisterPluginVersion") return reinterpret_cast<void*>(&HostRegisterPluginVersion);
  return nullptr;
}

// -- Calling an operation by its declaration ------------------------------------

enum class ParameterType { kString, kInteger, kTextEncoding, kUnknown };

// A type the parser does not know stays kUnknown, which makes CallByDeclaration refuse the method
// instead of guessing a signature.
struct Parameter {
  ParameterType type = ParameterType::kUnknown;
  std::string defaultValue;  // empty when there is none
};

// The casts to unsigned char matter because std::isspace is undefined for negative values. Text
// made only of spaces is emptied by the first erase, and the second then has nothing to do.
std::string Trim(std::string text) {
  const auto notSpace = [](unsigned char c) { return std::isspace(c) == 0; };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "name As Type [= default]", with "As" in any case.
Parameter ParseParameter(const std::string& text) {
  Parameter parameter;
  std::string declared = text;
  // The default is cut off first, so an " as " inside it cannot be taken for the type. It comes
  // from the original text and keeps its case.
  const std::size_t equals = declared.find('=');
  if (equals != std::string::npos) {
    parameter.defaultValue = Trim(declared.substr(equals + 1));
    declared = declared.substr(0, equals);
  }
  const std::string lowered = Lower(declared);
  // For "width As Integer = 8" the default is "8", and skipping the four characters of " as "
  // leaves "integer". Without a space on both sides of the word no type is found.
  const std::size_t as = lowered.find(" as ");
  const std::string type = as == std::string::npos ? "" : Trim(lowered.substr(as + 4));
  if (type == "string") parameter.type = ParameterType::kString;
  if (type == "integer") parameter.type = ParameterType::kInteger;
  if (type == "textencoding") parameter.type = ParameterType::kTextEncoding;
  return parameter;
}

std::vector<Parameter> ParseParameters(const std::string& declaration) {
  std::vector<Parameter> parameters;
  // Takes the first opening and the last closing parenthesis, so a result type after the list is
  // ignored.
  const std::size_t open = declaration.find('(');
  const std::size_t close = declaration.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return parameters;
  std::string list = declaration.substr(open + 1, close - open - 1);
  std::size_t start = 0;
  // The bound is inclusive so that the last piece is parsed too. In "a As String, b As Integer"
  // the first comma is at 11, the second piece runs to the size, 25, and start becomes 26. An
  // empty list "()" therefore gives one parameter of unknown type, not none.
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    parameters.push_back(ParseParameter(list.substr(start, comma - start)));
    start = comma + 1;
  }
  return parameters;
}

// Returns a copy, so the caller can use it without the lock. If several registered methods share a
// name, the earliest registered is used.
std::optional<RegisteredMethod> FindMethod(std::string_view name) {
  std::lock_guard lock(State().mutex);
  for (const RegisteredMethod& method : State().methods) {
    // The parenthesis must follow the name directly, so "Encode" does not find "EncodeLines(...)".
    // The size test comes first and keeps the index in range.
    if (method.declaration.size() > name.size() && method.declaration.compare(0, name.size(), name) == 0 &&
        method.declaration[name.size()] == '(') {
      return method;
    }
  }
  return std::nullopt;
}

// The declared type of the second parameter decides which value is read; present tells an omitted
// argument from one that is zero or null.
struct Argument {
  bool present = false;
  std::int32_t integer = 0;
  Encoding encoding = nullptr;
};

// Checks what the host can see of one finished call.
void CheckAfterCall(std::string_view name, String data, int referencesBefore, String result,
                    std::uint64_t firstSerialOfCall) {
  const std::string where = " (" + std::string(name) + ")";
  if (data != nullptr && Object(data)->magic == kStringMagic) {
    StringObject* input = Object(data);
    // A call must pair its locks and unlocks, so the count has to be back where it was before.
    if (input->references.load() != referencesBefore) Violation("the input's references changed" + where);
    if (input->locks.load() != 0) Violation("the input was left locked" + where);
    // The checksum would cost more than the call itself in a benchmark.
    if (input->checksummed && gLogging.load(std::memory_order_relaxed) &&
        Checksum(input->bytes, input->length) != input->checksum) {
      Violation("the input's bytes changed" + where);
    }
  }
  if (result != nullptr) {
    if (Object(result)->magic != kStringMagic) {
      Violation("the result is not a live string" + where);
      return;
    }
    // That one reference belongs to the caller, who gives it up with Release.
    if (Object(result)->references.load() != 1) Violation("the result does not hold exactly one reference" + where);
    if (Object(result)->hasCanary && !CanaryIntact(Object(result)))
      Violation("the result was written past its extra byte" + where);
  }
  // Other threads' calls may have strings of their own in flight.
  std::size_t leaked = 0;
  {
    std::lock_guard lock(State().mutex);
    for (StringObject* object : State().live) {
      // If the call started at serial 7 and this thread built strings 7 and 8, returning 8 leaves
      // 7 counted as leaked. Older strings, such as the input, have smaller serials.
      leaked += Handle(object) != result && object->serial >= firstSerialOfCall &&
                object->creator == std::this_thread::get_id();
    }
  }
  if (leaked != 0) Violation("a string built during the call was left alive" + where);
}

String CallByDeclaration(std::string_view name, String data, Argument second) {
  const std::optional<RegisteredMethod> method = FindMethod(name);
  if (!method) {
    Violation("no registered method is called " + std::string(name));
    return nullptr;
  }
  const std::vector<Parameter> parameters = ParseParameters(method->declaration);
  if (parameters.empty() || parameters[0].type != ParameterType::kString) {
    Violation("unexpected declaration " + method->declaration);
    return nullptr;
  }
  // Both values have to be taken before the plug-in runs, as CheckAfterCall compares against them.
  const int referencesBefore = data != nullptr ? Object(data)->references.load() : 0;
  const std::uint64_t firstSerialOfCall = NextSerial();
  String result = nullptr;
  if (parameters.size() == 1) {
    if (second.present) Violation("an argument was passed that " + method->declaration + " does not declare");
    // Nothing can check the cast: the plug-in's function must really have the signature its
    // declaration states.
    result = reinterpret_cast<String (*)(String)>(const_cast<void*>(method->function))(data);
  } else if (parameters.size() == 2 && parameters[1].type == ParameterType::kInteger) {
    // An omitted integer takes the default written in the declaration, as the real caller's would,
    // so that default must be a number; std::stoi throws on text that is not.
    const std::int32_t lineWrap = second.present ? second.integer : std::stoi(parameters[1].defaultValue);
    result = reinterpret_cast<String (*)(String, std::int32_t)>(const_cast<void*>(method->function))(data, lineWrap);
  } else if (parameters.size() == 2 && parameters[1].type == ParameterType::kTextEncoding) {
    // An omitted encoding is passed as null.
    result = reinterpret_cast<String (*)(String, Encoding)>(const_cast<void*>(method->function))(data, second.encoding);
  } else {
    Violation("unexpected declaration " + method->declaration);
    return nullptr;
  }
  // Violations are only recorded, so the result goes back to the caller even when a check failed.
  CheckAfterCall(name, data, referencesBefore, result, firstSerialOfCall);
  return result;
}

}  // namespace

// The environment is read once, at the first call, so the variable must be set before then. Only
// the exact value "1" turns the mode on.
bool HostileMode() {
  static const bool hostile = [] {
    const char* value = std::getenv(kHostileModeVariable);
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return hostile;
}

bool LoadPlugin(const std::string& path, const Faults& faults) {
  UnloadPlugin();
  SetCallLogging(true);
  HostState& state = State();
  // A copy under a new name, so the dynamic loader maps a fresh image every time.
  char copy[] = "/tmp/textcodecs-plugin-XXXXXX";
  const int fd = mkstemp(copy);
  if (fd < 0) return false;
  std::ifstream source(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  // An empty or unreadable source and a short write both count as failure, so a partial image is
  // not handed to the loader.
  const bool written = !image.empty() && write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
  close(fd);
  void* library = written ? dlopen(copy, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (library == nullptr) {
    std::fprintf(stderr, "stand-in host: cannot load %s: %s\n", path.c_str(), written ? dlerror() : "unreadable");
    unlink(copy);
    return false;
  }
  auto* entry = reinterpret_cast<void (*)(void* (*)(const char*))>(dlsym(library, "ZOKAPluginMain"));
  {
    // Must precede the entry call, whose requests reach Resolve and are answered according to
    // these faults. The lock ends before that call because the host functions take it themselves.
    std::lock_guard lock(state.mutex);
    state.library = library;
    state.libraryCopy = copy;
    state.faults = faults;
  }
  // The library is already on record, so the next UnloadPlugin closes it and removes the copy.
  if (entry == nullptr) return false;
  entry(&Resolve);
  return true;
}

// Also works with nothing loaded, when it just resets the records. Live strings and violations are
// kept across it, but handles from NewEncoding are deleted and must not be used afterwards.
void UnloadPlugin() {
  HostState& state = State();
  void* library;
  std::string copy;
  {
    std::lock_guard lock(state.mutex);
    library = state.library;
    copy = state.libraryCopy;
    state.library = nullptr;
    state.libraryCopy.clear();
    state.faults = {};
    state.versions.clear();
    state.methods.clear();
    state.resolverRequests.clear();
    state.calls.clear();
    for (EncodingObject* encoding : state.encodings) delete encoding;
    state.encodings.clear();
  }
  // Done outside the lock, since closing the library can run the plug-in's own teardown code,
  // which may call host functions that need the mutex.
  if (library != nullptr) dlclose(library);
  if (!copy.empty()) unlink(copy.c_str());
}

// Replaces the whole set, so a fault left out of the argument is switched off.
void SetFaults(const Faults& faults) {
  std::lock_guard lock(State().mutex);
  State().faults = faults;
}

std::vector<std::int32_t> ReportedVersions() {
  std::lock_guard lock(State().mutex);
  return State().versions;
}

std::vector<RegisteredMethod> RegisteredMethods() {
  std::lock_guard lock(State().mutex);
  return State().methods;
}

std::vector<std::string> ResolverRequests() {
  std::lock_guard lock(State().mutex);
  return State().resolverRequests;
}

std::vector<HostCall> CallLog() {
  std::lock_guard lock(State().mutex);
  return State().calls;
}

void SetCallLogging(bool on) { gLogging.store(on); }
// Here lean mode is simply logging turned off, so the later of this and SetCallLogging wins. It
// also drops the filler and the checksum comparison; the other checks still run.
void SetLeanMode(bool on) { SetCallLogging(!on); }

void ClearLogs() {
  std::lock_guard lock(State().mutex);
  State().resolverRequests.clear();
  State().calls.clear();
}

// The caller owns the one reference and ends it with Release. The bytes are copied, so the view
// need not outlive this call.
String NewString(std::string_view bytes) {
  auto* object = new StringObject;
  object->length = bytes.size();
  if (FromFaults([](const Faults& f) { return f.guardPages; }) || HostileMode()) {
    object->bytes = MapGuarded(object, bytes.size());
    // The bytes have to be in place before MakeReadOnly, after which a write would fault.
    std::memcpy(object->bytes, bytes.data(), bytes.size());
    MakeReadOnly(object);
  } else {
    // Exactly the input's size, so a sanitizer sees a read one byte too far.
    object->bytes = static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(bytes.size(), 1)));
    std::memcpy(object->bytes, bytes.data(), bytes.size());
  }
  object->checksum = Checksum(object->bytes, object->length);
  object->checksummed = true;
  Register(object);
  return Handle(object);
}

String NewZeroString(std::size_t length) {
  auto* object = new StringObject;
  object->length = length;
  // The pages are only ever read, so even a string of gigabytes takes up little memory.
  object->bytes = MapGuarded(object, length);
  // Read-only, so the host needs no checksum to know the bytes stay zero.
  MakeReadOnly(object);
  Register(object);
  return Handle(object);
}

String NewRepeatedString(std::string_view pattern, std::size_t length) {
  // An empty pattern would give a tile of zero bytes and a division by zero below.
  if (pattern.empty()) std::abort();
  const std::size_t page = PageSize();
  // With 4096-byte pages and a length of 10000, this is 3 pages or 12288 bytes, which leaves a
  // lead of 2288.
  const std::size_t dataSize = DataPages(length) * page;
  // The string starts `lead` bytes into its first page, so that it ends at the guard.
  const std::size_t lead = dataSize - length;
  // One tile of whole pages holding whole patterns, at least 1 MiB so that a few
  // thousand mappings cover gigabytes.
  std::size_t tile = std::lcm(pattern.size(), page);
  // Rounds up to a multiple, so whole pages and patterns are kept. A 3-byte pattern with 4096-byte
  // pages gives 12288, and 86 of those make 1056768 bytes.
  tile *= ((std::size_t{1} << 20) + tile - 1) / tile;
  const int fd = memfd_create("textcodecs-repeated", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(tile)) != 0) std::abort();
  void* tileBytes = mmap(nullptr, tile, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (tileBytes == MAP_FAILED) std::abort();
  // Every tile starts at the same place in the pattern, since a tile holds whole patterns.
  const std::size_t phase = pattern.size() - lead % pattern.size();
  // The phase makes the byte at lead the first of the pattern: with a lead of 2288 and 3 bytes the
  // phase is 1, and (1 + 2288) % 3 is 0.
  for (std::size_t i = 0; i < tile; ++i) static_cast<char*>(tileBytes)[i] = pattern[(phase + i) % pattern.size()];
  munmap(tileBytes, tile);

  auto* object = new StringObject;
  object->length = length;
  object->mappingSize = dataSize + page;
  // Reserves the whole range as inaccessible first. The loop below replaces all but the last page,
  // which stays behind as the guard.
  void* base = mmap(nullptr, object->mappingSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) std::abort();
  for (std::size_t offset = 0; offset < dataSize; offset += tile) {
    void* at = static_cast<unsigned char*>(base) + offset;
    // Each round maps the same tile of the memory file, so the physical memory used stays at one
    // tile whatever the length. The last mapping is cut short so it does not cover the guard.
    if (mmap(at, std::min(tile, dataSize - offset), PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED)
      std::abort();
  }
  // The mappings keep the memory file alive without the descriptor.
  close(fd);
  object->mapping = base;
  object->bytes = static_cast<unsigned char*>(base) + lead;
  Register(object);
  return Handle(object);
}

// Drops the test's own reference. Null is accepted quietly, so a failed call's result can be
// passed straight in, and nothing is logged.
void Release(String s) {
  if (s == nullptr || !Valid(s, "Release")) return;
  StringObject* object = Object(s);
  const int left = object->references.fetch_sub(1) - 1;
  if (left == 0) Destroy(object);
}

// The state owns the object until the next unload. LoadPlugin starts with one, so make encodings
// after loading.
Encoding NewEncoding(std::uint32_t code) {
  auto* encoding = new EncodingObject{code};
  std::lock_guard lock(State().mutex);
  State().encodings.push_back(encoding);
  return reinterpret_cast<Encoding>(encoding);
}

// This and the accessors below do not check the handle, which must be a live string.
std::string Bytes(String s) { return {reinterpret_cast<const char*>(Object(s)->bytes), Object(s)->length}; }
const unsigned char* BytesAddress(String s) { return Object(s)->bytes; }
std::size_t Length(String s) { return Object(s)->length; }
int References(String s) { return Object(s)->references.load(); }

std::optional<std::uint32_t> EncodingCode(String s) {
  const std::int64_t code = Object(s)->encodingCode.load();
  if (code < 0) return std::nullopt;
  return static_cast<std::uint32_t>(code);
}

bool WasDefined(String s) { return Object(s)->defined; }
Encoding DefinedEncoding(String s) { return Object(s)->definedEncoding; }
bool BuiltByPlugin(String s) { return Object(s)->builtByPlugin; }
// Gives -1 for strings that have no extra byte, which no real byte value can equal.
int ByteAfterEnd(String s) { return Object(s)->hasCanary ? Object(s)->bytes[Object(s)->length] : -1; }

// Counts the strings of all threads, inputs included, and unloading does not reset it.
std::size_t LiveStrings() {
  std::lock_guard lock(State().mutex);
  return State().live.size();
}

String Call(std::string_view name, String data) { return CallByDeclaration(name, data, {}); }

String Call(std::string_view name, String data, std::int32_t lineWrap) {
  return CallByDeclaration(name, data, {true, lineWrap, nullptr});
}

String Call(std::string_view name, String data, Encoding encoding) {
  return CallByDeclaration(name, data, {true, 0, encoding});
}

// Only the name is kept, so each call looks the method up again and sees whatever is registered by
// then.
std::optional<Operation> FindOperation(std::string_view name) {
  if (!FindMethod(name)) return std::nullopt;
  return Operation{std::string(name)};
}
String Call(const Operation& operation, String data) { return Call(operation.name, data); }
String Call(const Operation& operation, String data, std::int32_t lineWrap) {
  return Call(operation.name, data, lineWrap);
}
String Call(const Operation& operation, String data, Encoding encoding) { return Call(operation.name, data, encoding); }

std::vector<std::string> Violations() {
  std::lock_guard lock(State().mutex);
  return State().violations;
}

void ClearViolations() {
  std::lock_guard lock(State().mutex);
  State().violations.clear();
}

namespace {
// Uses up one reference of both strings. The bytes are copied before the result is released, and a
// null result becomes nullopt, distinct from an empty string.
std::optional<std::string> TakeResult(String input, String result) {
  Release(input);
  if (result == nullptr) return std::nullopt;
  std::string bytes = Bytes(result);
  Release(result);
  return bytes;
}
}  // namespace

// A name that is not registered also gives nullopt, with a violation recorded.
std::optional<std::string> Run(std::string_view name, std::string_view input) {
  String data = NewString(input);
  return TakeResult(data, Call(name, data));
}

std::optional<std::string> Run(std::string_view name, std::string_view input, std::int32_t lineWrap) {
  String data = NewString(input);
  return TakeResult(data, Call(name, data, lineWrap));
}

}  // namespace testhost
