// The record of every host call the plug-in made and every name it asked for, kept
// while logging is on and lean mode off. Internal to testhost/.
#pragma once

#include <cstdint>
#include <string>

#include "testhost/StandInHost.h"
#include "testhost/StringStore.h"

namespace testhost::internal {

void Log(const char* function, String s, std::int64_t value = 0, const void* pointer = nullptr);
// An unlock also records what its thread's latest built string held at that moment,
// so a test can tell whether the result was filled before the input was let go.
void LogUnlock(String s);
void LogResolverRequest(const char* name);

// The latest string ZOKABuildString gave this thread, and its end.
void NoteBuilt(StringObject* object);
void ForgetBuilt(StringObject* object);

void ClearCallLog();

}  // namespace testhost::internal
