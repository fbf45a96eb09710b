/*
 * Each factory makes its folders and mounts in one && chain that stops at the first failure, so a
 * folder that already exists also ends as not mounted. Failure shows only through mounted(), and
 * the destructor unmounts only what was mounted.
 */
#include "mounts.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <utility>

#include "run.h"

namespace testing_support {

Mounted Mounted::Tmpfs(const std::string& folder) {
  const bool made = mkdir(folder.c_str(), 0755) == 0 &&
                    mount("qimtest", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
  return Mounted(folder, made);
}

Mounted Mounted::WholeSecondExt2(const std::string& image, const std::string& folder) {
  // Inodes of 128 bytes have no room for the extra fields that hold fractions of a second.
  const bool made = mkdir(folder.c_str(), 0755) == 0 &&
                    Run("truncate", {"-s", "8M", image}).status == 0 &&
                    Run("mkfs.ext2", {"-q", "-F", "-I", "128", image}).status == 0 &&
                    Run("mount", {"-o", "loop", image, folder}).status == 0;
  return Mounted(folder, made);
}

Mounted Mounted::Overlay(const std::string& lower, const std::string& upper,
                         const std::string& work, const std::string& folder) {
  const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
  const bool made = mkdir(upper.c_str(), 0755) == 0 && mkdir(work.c_str(), 0755) == 0 &&
                    mkdir(folder.c_str(), 0755) == 0 &&
                    mount("overlay", folder.c_str(), "overlay", 0, options.c_str()) == 0;
  return Mounted(folder, made);
}

Mounted::Mounted(Mounted&& other) noexcept
    : folder_(std::move(other.folder_)), mounted_(other.mounted_) {
  // The moved-from object is destroyed too, and must not unmount the folder under its new owner.
  other.mounted_ = false;
}

Mounted::~Mounted() {
  if (mounted_) umount(folder_.c_str());
}

}  // namespace testing_support
