// Which plug-in file to run, and whether it is one this tool can load: found beside
// the tool when not named, its ELF header read before the dynamic loader sees it, so
// a file of another architecture, or no plug-in at all, is told apart in one line.
#pragma once

#include <string>

namespace textcodec {

struct Located {
  std::string path;
  std::string error;  // set when no plug-in was found
};

// --plugin's path if given, else $TEXTCODECS_PLUGIN's, else the plug-in beside the
// tool: the installed layout (bin/ beside the plug-in folder) or the build tree's
// (tools/ inside the folder that holds TextCodecs.so).
Located LocatePlugin(const std::string* named);

// Checks the file and loads it into the stand-in host. Empty when it loaded, else why not.
std::string LoadPluginFile(const std::string& path);

}  // namespace textcodec
