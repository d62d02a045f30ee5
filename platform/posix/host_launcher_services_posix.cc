// The host launcher's services on POSIX: each private folder handle is the
// descriptor of a folder opened from its parent's (private_folder_posix.h),
// and the program runs as program_run_posix.h starts it.
#include <map>

#include "platform/host_launcher_services.h"
#include "platform/posix/private_folder_posix.h"
#include "platform/posix/program_run_posix.h"

namespace quillmar {
namespace {

class PosixHostLauncherServices final : public HostLauncherServices {
 public:
  PrivateFolder OpenBaseFolder(std::string* problem) override {
    return Adopt(OpenLauncherBase(problem));
  }

  PrivateFolder OpenFolderAt(const PrivateFolder& parent, std::string_view name, bool create,
                             std::string* problem, bool* missing) override {
    return Adopt(OpenPrivateFolderAt(Find(parent), name, create, problem, missing));
  }

  PrivateFolder MakeFolderAt(const PrivateFolder& parent, std::string_view name,
                             std::string* problem) override {
    return Adopt(MakePrivateFolderAt(Find(parent), name, problem));
  }

  bool MoveEntriesInto(const PrivateFolder& from, const PrivateFolder& to, std::string_view last,
                       std::string* problem) override {
    return ::quillmar::MoveEntriesInto(Find(from), Find(to), last, problem);
  }

  void CloseFolder(PrivateFolderHandle folder) override { open_.erase(folder); }

  FolderLockResult LockFolder(const PrivateFolder& folder, FolderLockMode mode, int patienceMs,
                              int limitMs, void (*onWait)(void* context), void* context) override {
    return ::quillmar::LockFolder(Find(folder), mode, patienceMs, limitMs, onWait, context);
  }

  bool TryLockFolderExclusive(const PrivateFolder& folder) override {
    return ::quillmar::TryLockFolderExclusive(Find(folder));
  }

  bool StillNamedAt(const PrivateFolder& parent, std::string_view name,
                    const PrivateFolder& folder) override {
    return ::quillmar::StillNamedAt(Find(parent), name, Find(folder));
  }

  bool CheckOwnRegularFile(const PrivateFolder& folder, std::string_view name, bool* missing,
                           std::string* problem) override {
    return ::quillmar::CheckOwnRegularFile(Find(folder), name, missing, problem);
  }

  bool MakeRunnableForOwner(const PrivateFolder& folder, std::string_view name) override {
    return ::quillmar::MakeRunnableForOwner(Find(folder), name);
  }

  ProgramRunResult RunProgram(
      const PrivateFolder& folder, std::string_view name, const std::vector<std::string>& arguments,
      const std::vector<std::pair<std::string, std::string>>& environment) override {
    int error = 0;
    const UniqueFd program = OpenOwnProgram(Find(folder), name, &error);
    if (!program.valid()) return ProgramRunResult{false, error, 0};
    return ::quillmar::RunProgram(folder.path() + std::string(name), arguments, environment,
                                  nullptr, program.get());
  }

 private:
  // The descriptor is the handle: unique among the open ones.
  PrivateFolder Adopt(PosixFolder folder) {
    if (!folder.fd.valid()) return {};
    const PrivateFolderHandle handle = folder.fd.get();
    std::string path = folder.path;
    open_.insert_or_assign(handle, std::move(folder));
    return PrivateFolder(*this, handle, std::move(path));
  }

  // A handle this object did not give out (or has closed) is a folder
  // without a descriptor, on which every call fails.
  const PosixFolder& Find(const PrivateFolder& folder) const {
    static const PosixFolder none;
    const auto found = open_.find(folder.handle());
    return found == open_.end() ? none : found->second;
  }

  std::map<PrivateFolderHandle, PosixFolder> open_;
};

}  // namespace

HostLauncherServices& NativeHostLauncherServices() {
  static PosixHostLauncherServices services;
  return services;
}

}  // namespace quillmar
