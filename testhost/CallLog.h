// The record of every host call the plug-in made and every name it asked for, kept
// while logging is on and lean mode off. Internal to testhost/.
#pragma once

#include <cstdint>
#include <string>

#include "testhost/HostState.h"
#include "testhost/StandInHost.h"
#include "testhost/StringStore.h"

namespace testhost::internal {

void RecordCall(const char* function, String s, std::int64_t value, const void* pointer);
void RecordUnlock(String s);

inline void Log(const char* function, String s, std::int64_t value = 0, const void* pointer = nullptr) {
  if (Thorough()) RecordCall(function, s, value, pointer);
}
// An unlock also records what its thread's latest built string held at that moment,
// so a test can tell whether the result was filled before the input was let go.
inline void LogUnlock(String s) {
  if (Thorough()) RecordUnlock(s);
}
void LogResolverRequest(const char* name);

// The latest string ZOKABuildString gave this thread, and its end.
void NoteLatestBuilt(StringObject* object);
inline void NoteBuilt(StringObject* object) {
  if (Thorough()) NoteLatestBuilt(object);
}
void ForgetLatestBuilt(StringObject* object);
inline void ForgetBuilt(StringObject* object) {
  if (object->latestBuilt) ForgetLatestBuilt(object);
}

void ClearCallLog();

}  // namespace testhost::internal
