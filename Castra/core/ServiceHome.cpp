#include "Castra/core/ServiceHome.h"

#include <filesystem>
#include <system_error>

namespace castra {

std::string MakerFolder(const std::string& ProgramFilesDir) { return ProgramFilesDir + "/Norvane"; }

std::string MakeServiceFolders(const std::string& ProgramFilesDir, bool& Created) {
  namespace fs = std::filesystem;
  Created = false;
  if (ProgramFilesDir.empty()) return "no program files folder given";
  const std::string maker = MakerFolder(ProgramFilesDir);
  std::error_code ec;
  if (fs::is_directory(maker, ec)) return "";
  Created = fs::create_directories(maker, ec);
  if (ec) return "could not create folder " + maker + ": " + ec.message();
  if (!fs::is_directory(maker, ec)) return "could not create folder " + maker + ": not a folder";
  return "";
}

}  // namespace castra
