// The server's home: the program files folder (--home) and the maker folder
// "Norvane" below it, which holds the configuration file and the data
// folders. A server started on an empty or missing folder makes them, as an
// installation into an empty program files folder would; the data folders
// below are made by the parts that use them when they start.
//
// A home whose configuration file the server writes for the first time also
// gets the event scripts that the default configuration runs (SERVER_START,
// SERVER_STOP, PERIODIC_TIMER, MQTT_KEEP_ALIVE_TIMER) as short commented
// scripts that do nothing, so that a new server reports no missing script.
#pragma once

#include <string>
#include <vector>

namespace castra {

// The maker folder of a program files folder.
std::string MakerFolder(const std::string& ProgramFilesDir);

// Makes the maker folder, and the program files folder above it, where they
// are missing. Returns "" or why they could not be made ("could not create
// folder X: reason"); Created tells whether the maker folder was made now.
std::string MakeServiceFolders(const std::string& ProgramFilesDir, bool& Created);

// One event script of a new home: its name (the file is Name + ".lua") and
// its text. The texts are the files of core/eventscripts.
struct TEventScriptText {
  const char* Name;
  const char* Text;
};
const std::vector<TEventScriptText>& DefaultEventScripts();

// Writes each default event script into ScriptFolder (made when missing)
// unless a file of its name is there already: an existing script is never
// replaced. Returns the paths written; Why gets the first failure ("could
// not write X: reason"), and the scripts after it are still tried.
std::vector<std::string> MakeEventScripts(const std::string& ScriptFolder, std::string& Why);

}  // namespace castra
