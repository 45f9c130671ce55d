/*
 * Formats finished measurements as a Markdown table and as JSON, and reads the instruction counts
 * that are merged into them beforehand. PrintTable gathers the results of each workload into one
 * row, with ours in the leading columns and the peers grouped by library, then pads the columns
 * and lists the functions behind each peer column. It matches results to workloads by address, so
 * Result::workload must point into the very vector that is passed in. WriteJson needs no such
 * grouping and writes one object per result.
 */
#include "bench/Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {
namespace {

// Sets the order of the peer columns. The names must equal Peer::library exactly: a library that
// isn't listed here appears in the JSON but not in the table.
const std::vector<std::string> kPeerLibraries = {"OpenSSL", "GLib", "GMime", "libcurl"};

// The format must take exactly one double; text beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Small ratios get a third decimal so they keep two significant digits: 0.042 stays 0.042, while
// 0.5 becomes 0.50.
std::string Ratio(double ratio) { return Format(ratio < 0.1 ? "%.3f" : "%.2f", ratio); }

// Columns are padded by characters, not bytes: the marks are UTF-8.
std::size_t Width(const std::string& text) {
  std::size_t width = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and aren't counted, so "≥ 0.50 ✓" is 8
  // wide though it takes 12 bytes.
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

// Relies on the implementation being the library name, a space and the function. Our own entries
// have no function part, and substr would throw on them, so this is for peers only.
std::string FunctionName(const Result& r) { return r.implementation.substr(r.library.size() + 1); }

// What tells a library's functions on one workload apart: their names past the prefix
// they share ("Block", "Update" of EVP_DecodeBlock and EVP_DecodeUpdate).
std::size_t SharedPrefix(const std::vector<const Result*>& entries) {
  // Starts from the whole first name and shrinks with each entry; the list must not be empty.
  // EVP_DecodeBlock and EVP_DecodeUpdate share 10 characters.
  std::size_t shared = FunctionName(*entries[0]).size();
  for (const Result* r : entries) {
    const std::string name = FunctionName(*r);
    std::size_t same = 0;
    while (same < shared && same < name.size() && name[same] == FunctionName(*entries[0])[same]) ++same;
    shared = same;
  }
  return shared;
}

// A library's figures on one workload: the ratio, the note where its rules differ, and
// which function it is where the library has more than one there.
std::string PeerCell(const std::vector<const Result*>& entries) {
  std::string cell;
  const std::size_t shared = entries.size() > 1 ? SharedPrefix(entries) : 0;
  for (const Result* r : entries) {
    if (!cell.empty()) cell += "; ";
    if (entries.size() > 1) cell += FunctionName(*r).substr(shared) + " ";
    cell += Ratio(r->ratioToMemcpy);
    if (!r->note.empty()) cell += " (" + r->note + ")";
  }
  return cell.empty() ? "-" : cell;
}

std::string Mark(bool met) { return met ? " ✓" : " ✗"; }

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string JsonNumber(std::optional<double> value) {
  // JSON has no infinity or NaN, so these become null just like a missing figure.
  if (!value || !std::isfinite(*value)) return "null";
  return Format("%.6g", *value);
}

}  // namespace

// Reading stops at the first entry that doesn't parse, keeping those before it. A repeated id
// takes its last line, and a file that can't be opened gives an empty map.
std::map<std::string, InstructionCount> ReadInstructionCounts(const std::string& path) {
  std::map<std::string, InstructionCount> counts;
  std::ifstream in(path);
  std::string id;
  InstructionCount count;
  while (in >> id >> count.calls >> count.withCalls >> count.without) counts[id] = count;
  return counts;
}

void PrintTable(std::ostream& out, const std::vector<Workload>& workloads, const std::vector<Result>& results) {
  std::vector<std::vector<std::string>> rows = {{"Workload", "Ours MB/s", "Ours / memcpy"}};
  for (const std::string& library : kPeerLibraries) rows[0].push_back(library + " / memcpy");
  rows[0].insert(rows[0].end(), {"x86-64 target", "AArch64 insns (ours)", "AArch64 target"});

  for (const Workload& w : workloads) {
    const Result* ours = nullptr;
    std::map<std::string, std::vector<const Result*>> peers;
    for (const Result& r : results) {
      if (r.workload != &w) continue;
      if (r.library == kOurs) {
        ours = &r;
      } else {
        peers[r.library].push_back(&r);
      }
    }
    // A workload that was never measured, for instance because its input couldn't be made, gets no
    // row.
    if (ours == nullptr) continue;
    std::vector<std::string> row = {w.label, Format("%.0f", ours->mbPerSecond), Ratio(ours->ratioToMemcpy)};
    // Looking up a library without results adds an empty list, which PeerCell shows as "-".
    for (const std::string& library : kPeerLibraries) row.push_back(PeerCell(peers[library]));
    row.push_back(w.ratioTarget > 0 ? "≥ " + Ratio(w.ratioTarget) + Mark(ours->ratioToMemcpy >= w.ratioTarget) : "-");
    // Short strings are judged by the cost of a call, longer inputs by the cost of a byte; the
    // unit, the precision and the target follow the same choice.
    const std::optional<double> insns = w.shortCall ? ours->insnsPerCall : ours->insnsPerByte;
    const char* unit = w.shortCall ? "/call" : "/B";
    row.push_back(insns ? Format(w.shortCall ? "%.0f" : "%.3f", *insns) + unit : "-");
    // The target is shown even without a count, but then carries no mark. Fewer instructions are
    // better, so the comparison runs opposite to the ratio's.
    row.push_back(w.insnTarget > 0
                      ? "≤ " + Format("%g", w.insnTarget) + unit + (insns ? Mark(*insns <= w.insnTarget) : "")
                      : "-");
    rows.push_back(row);
  }

  // Sized by the header, so every row must have as many cells as it does.
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out << "|";
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      out << " " << rows[r][i] << std::string(widths[i] - Width(rows[r][i]), ' ') << " |";
    }
    out << "\n";
    if (r == 0) {
      out << "|";
      // The two extra dashes cover the spaces on either side of a cell.
      for (std::size_t width : widths) out << std::string(width + 2, '-') << "|";
      out << "\n";
    }
  }

  // Which function each peer column ran.
  out << "\n";
  for (const std::string& library : kPeerLibraries) {
    std::vector<std::string> functions;
    for (const Result& r : results) {
      if (r.library != library) continue;
      const std::string name = FunctionName(r);
      // Keeps each function once, in order of first use, since the same one may run on several
      // workloads.
      if (std::find(functions.begin(), functions.end(), name) == functions.end()) functions.push_back(name);
    }
    if (functions.empty()) continue;
    out << library << ":";
    for (std::size_t i = 0; i < functions.size(); ++i) out << (i == 0 ? " " : ", ") << functions[i];
    out << "\n";
  }
}

void WriteJson(std::ostream& out, const std::string& date, const std::string& machine,
               const std::vector<Result>& results) {
  out << "{\n  \"date\": " << JsonString(date) << ",\n  \"machine\": " << JsonString(machine) << ",\n  \"rows\": [";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    // The comma goes before every object but the first, so none is left trailing.
    out << (i == 0 ? "\n" : ",\n") << "    {\"workload\": " << JsonString(r.workload->label)
        << ", \"implementation\": " << JsonString(r.library == kOurs ? kOurs : r.implementation)
        << ", \"note\": " << JsonString(r.note) << ", \"mb_per_s\": " << JsonNumber(r.mbPerSecond)
        << ", \"ratio_to_memcpy\": " << JsonNumber(r.ratioToMemcpy)
        << ", \"aarch64_insns_per_byte\": " << JsonNumber(r.insnsPerByte)
        << ", \"aarch64_insns_per_call\": " << JsonNumber(r.insnsPerCall) << "}";
  }
  out << "\n  ]\n}\n";
}

}  // namespace bench
