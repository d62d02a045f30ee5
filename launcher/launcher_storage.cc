// The launcher's storage as the archive module provides it: the reading side
// on the launcher's own file, and the folder removal of the platform layer,
// which removes a link as a link and never follows it.
#include "archive/archive.h"
#include "launcher/launcher.h"

namespace quillmar {
namespace {

class ModuleStorage final : public LauncherStorage {
 public:
  void SetSharedValues(const char* tempPath, IconHandle folderIcon) override {
    SetArchiveHostValues(tempPath, folderIcon);
  }
  int32_t OpenArchive(const char* path, int32_t withIcons) override {
    return ::quillmar::OpenArchive(path, withIcons, nullptr);
  }
  void ExtractArchive(const char* folder) override { ::quillmar::ExtractArchive(folder); }
  void CloseArchive() override { ::quillmar::CloseArchive(nullptr); }
  void DeleteFolderTree(const char* folder, const char* pattern, uint32_t flags) override {
    ::quillmar::DeleteFolderTree(ArchivePlatform().files, folder, pattern, flags);
  }
};

// At namespace scope, so no guard variable (and no threading support) is needed.
ModuleStorage moduleStorage;

}  // namespace

LauncherStorage& ModuleLauncherStorage() {
  return moduleStorage;
}

}  // namespace quillmar
