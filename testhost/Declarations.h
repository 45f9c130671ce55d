// Reading a registered method's declaration, "Name(data As String[, p As Type [=
// default]]) As String", as the host does to call it. Internal to testhost/.
#pragma once

#include <optional>
#include <string>

#include "testhost/StandInHost.h"

namespace testhost::internal {

// The operation a declaration describes, for the record's function; nothing when the
// host could not call it: a first parameter that is no String, more than two, a type
// it does not know, or an Integer default that is no number.
std::optional<Operation> ParseDeclaration(const std::string& declaration, const void* function);

// What the host calls a parameter kind in a report.
const char* KindName(ParameterKind kind);

}  // namespace testhost::internal
