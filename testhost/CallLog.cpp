/*
 * Keeps the logged calls, the requested names and each thread's latest built string in one record
 * behind one mutex. The header's inline loggers filter first and then append here; readers get
 * copies, so later calls do not change a log they hold. Built strings are held as bare pointers,
 * so an object must be forgotten before its memory goes.
 */
#include "testhost/CallLog.h"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "testhost/HostState.h"

namespace testhost::internal {
namespace {

struct CallRecord {
  std::mutex mutex;
  std::vector<std::string> resolverRequests;
  std::vector<HostCall> calls;
  // Each thread's most recent ZOKABuildString result: an unlock looks only at its own
  // thread's, which no other thread is filling.
  std::unordered_map<std::thread::id, StringObject*> lastBuilt;
};

CallRecord& TheRecord() {
  static CallRecord record;
  return record;
}

// Strings longer than this are not copied into the log.
constexpr std::size_t kLoggedBytes = 4096;

}  // namespace

void RecordCall(const char* function, String s, std::int64_t value, const void* pointer) {
  std::lock_guard lock(TheRecord().mutex);
  TheRecord().calls.push_back({function, s, value, pointer, {}});
}

void RecordUnlock(String s) {
  std::lock_guard lock(TheRecord().mutex);
  HostCall call{"ZOKAUnlockString", s, 0, nullptr, {}};
  const auto latest = TheRecord().lastBuilt.find(std::this_thread::get_id());
  // Copies all or nothing: 4096 bytes are kept whole, while 4097 leave builtBytes empty, as does a
  // thread with no built string.
  if (latest != TheRecord().lastBuilt.end() && latest->second->length <= kLoggedBytes) {
    call.builtBytes.assign(reinterpret_cast<const char*>(latest->second->bytes), latest->second->length);
  }
  TheRecord().calls.push_back(std::move(call));
}

// Checks lean mode alone, unlike the loggers that ask Thorough(). A null name is logged as an
// empty string, since std::string cannot be built from null.
void LogResolverRequest(const char* name) {
  if (Lean()) return;
  std::lock_guard lock(TheRecord().mutex);
  TheRecord().resolverRequests.emplace_back(name != nullptr ? name : "");
}

void NoteLatestBuilt(StringObject* object) {
  object->latestBuilt = true;
  object->recyclable = false;
  std::lock_guard lock(TheRecord().mutex);
  TheRecord().lastBuilt[std::this_thread::get_id()] = object;
}

// Searches by object because the caller may not be the thread that built it. It may find nothing:
// a later build replaces the entry but leaves the older object's latestBuilt set.
void ForgetLatestBuilt(StringObject* object) {
  std::lock_guard lock(TheRecord().mutex);
  std::erase_if(TheRecord().lastBuilt, [object](const auto& latest) { return latest.second == object; });
}

// Leaves lastBuilt alone, so an unlock after clearing still records a string built before it.
void ClearCallLog() {
  std::lock_guard lock(TheRecord().mutex);
  TheRecord().resolverRequests.clear();
  TheRecord().calls.clear();
}

}  // namespace testhost::internal

namespace testhost {

std::vector<std::string> ResolverRequests() {
  std::lock_guard lock(internal::TheRecord().mutex);
  return internal::TheRecord().resolverRequests;
}

std::vector<HostCall> CallLog() {
  std::lock_guard lock(internal::TheRecord().mutex);
  return internal::TheRecord().calls;
}

void ClearLogs() { internal::ClearCallLog(); }

void SetCallLogging(bool on) { internal::gLogging.store(on); }
void SetLeanMode(bool on) {
  internal::gLean.store(on ? 1 : 0);
  internal::UpdatePlainLean();
}

}  // namespace testhost
