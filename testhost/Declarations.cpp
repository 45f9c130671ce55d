/*
 * Turns the text of a declaration into an Operation that can be called. The text between the first
 * opening and the last closing parenthesis is split at commas, and each piece yields a type and
 * the text of its default. ParseDeclaration accepts one or two such parameters and returns nothing
 * for the rest, which FindOperation reports as a violation.
 */
#include "testhost/Declarations.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace testhost::internal {
namespace {

enum class Type { kString, kInteger, kTextEncoding, kUnknown };

struct Parameter {
  Type type = Type::kUnknown;
  std::string defaultValue;  // empty when there is none
};

std::string Trim(std::string text) {
  const auto notSpace = [](unsigned char c) { return std::isspace(c) == 0; };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  // base() points just past the last character that is not a space. Text of spaces alone is
  // already empty by now.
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
  // The default is cut off first, so an " as " inside it cannot be mistaken for the type, and it
  // keeps its case.
  const std::size_t equals = declared.find('=');
  if (equals != std::string::npos) {
    parameter.defaultValue = Trim(declared.substr(equals + 1));
    declared = declared.substr(0, equals);
  }
  const std::string lowered = Lower(declared);
  const std::size_t as = lowered.find(" as ");
  // In "data As String" the match is at 4, so the type starts at 8. Without a match the type stays
  // kUnknown.
  const std::string type = as == std::string::npos ? "" : Trim(lowered.substr(as + 4));
  if (type == "string") parameter.type = Type::kString;
  if (type == "integer") parameter.type = Type::kInteger;
  if (type == "textencoding") parameter.type = Type::kTextEncoding;
  return parameter;
}

std::vector<Parameter> ParseParameters(const std::string& declaration) {
  std::vector<Parameter> parameters;
  const std::size_t open = declaration.find('(');
  const std::size_t close = declaration.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return parameters;
  const std::string list = declaration.substr(open + 1, close - open - 1);
  std::size_t start = 0;
  // For "data As String, n As Integer = 76" the comma is at 14 and the second piece starts at 15;
  // start then passes the size and ends the loop. An empty list still yields one unknown
  // parameter.
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    parameters.push_back(ParseParameter(list.substr(start, comma - start)));
    start = comma + 1;
  }
  return parameters;
}

}  // namespace

std::optional<Operation> ParseDeclaration(const std::string& declaration, const void* function) {
  const std::vector<Parameter> parameters = ParseParameters(declaration);
  if (parameters.empty() || parameters.size() > 2 || parameters[0].type != Type::kString) return std::nullopt;
  Operation operation;
  operation.name = declaration.substr(0, declaration.find('('));
  operation.declaration = declaration;
  operation.function = function;
  if (parameters.size() == 1) return operation;
  const Parameter& second = parameters[1];
  // A default written for an encoding is ignored; Invoke passes null when the argument is left
  // out.
  if (second.type == Type::kTextEncoding) {
    operation.second = ParameterKind::kTextEncoding;
    return operation;
  }
  if (second.type != Type::kInteger) return std::nullopt;
  operation.second = ParameterKind::kInteger;
  const std::string& text = second.defaultValue;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), operation.integerDefault);
  // The whole default must be a number in range: "76" passes, while "76x" and a missing default
  // are refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return operation;
}

const char* KindName(ParameterKind kind) {
  switch (kind) {
    case ParameterKind::kNone:
      return "none";
    case ParameterKind::kInteger:
      return "an Integer";
    case ParameterKind::kTextEncoding:
      return "a TextEncoding";
  }
  return "an unknown kind";
}

}  // namespace testhost::internal
