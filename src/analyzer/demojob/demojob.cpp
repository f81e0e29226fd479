#include "analyzer/demojob/demojob.h"

#include <filesystem>

#include "foundation/global/global.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/write_file.h"
#include "support/utf8_path.h"

namespace quorvex::demojob {

namespace {

constexpr std::string_view kContent =
    "\n"
    "version: 0.1\n"
    "runson: linux\n"
    "\n"
    "pre:\n"
    "  - echo 'Demo Analyzer Job' > analyzer_output.txt\n"
    "\n"
    "uploadArtefacts:\n"
    " - name: Demo Artefacts\n"
    "   path:\n"
    "    - analyzer_output.txt\n";

// The work folder when it is a folder or could be made; empty otherwise.
std::string WorkFolder(const std::string& dir) {
  namespace fs = std::filesystem;
  const fs::path folder = support::Utf8Path(dir) / support::Utf8Path(global::WorkDirName);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (status.type() == fs::file_type::not_found) {
    // At most 0755 whatever the umask allows.
    if (platform::MakeFolders(folder.string())) return {};
    return folder.string();
  }
  if (!ec && status.type() == fs::file_type::directory) return folder.string();
  return {};
}

}  // namespace

support::Result<std::string> demoJob::CreateYml() const {
  std::string folder = WorkFolder(dir_);
  if (folder.empty()) {
    QVX_TRY_ASSIGN(auto temp, platform::TempFolder::Make("quorvex-demo-"));
    // The run step reads the file after this returns: the folder stays.
    folder = temp.Release();
  }
  const std::string path = (support::Utf8Path(folder) / support::Utf8Path(kFileName)).string();
  QVX_TRY(platform::WriteFileNoFollow(path, kContent, 0644));
  return path;
}

}  // namespace quorvex::demojob
