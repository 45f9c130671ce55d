// Other libraries' codecs on our workloads, called raw (no host), each into a buffer
// it keeps or through its own allocation, freed in the call. Built only natively, and
// only where their development packages are installed.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/Workloads.h"

namespace bench {

struct Peer {
  std::string library;         // the table's column: "OpenSSL", "GLib", "GMime", "libcurl"
  std::string implementation;  // library and function, as the results file names it
  std::string note;            // where its rules differ from ours; empty when they don't
  bool sameResult = false;     // gives our result byte for byte on this workload
  // One call on `input`; stores the result in `keep` when it is given.
  std::function<void(std::string_view input, std::string* keep)> run;
};

std::vector<Peer> PeersFor(const Workload& workload);

}  // namespace bench
