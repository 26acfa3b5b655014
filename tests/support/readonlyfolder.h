#pragma once
// A folder whose files cannot be written: a read-only tmpfs mounted over it when running as
// root (root ignores permission bits), else the folder without write permission.

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace lumaq {

class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const std::string& folder) : folder_(folder) {
        if (::geteuid() == 0) {
            mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
        }
    }
    // Call once the files are in place; false when the folder could not be sealed here.
    bool seal() {
        if (mounted_) {
            return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") ==
                       0 &&
                   ::access(folder_.c_str(), W_OK) != 0;
        }
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
        return ::access(folder_.c_str(), W_OK) != 0;
    }
    ~ReadOnlyFolder() {
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  private:
    std::string folder_;
    bool mounted_ = false;
};

}  // namespace lumaq
