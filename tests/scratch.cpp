/*
 * Gives a test its own directory, and reads and lists files for it. The constructor makes the
 * directory under a random name and the destructor removes it, so paths from Write are good only
 * while the object lives.
 */
#include "scratch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace testing_support {

ScratchDir::ScratchDir() : ScratchDir(fs::temp_directory_path().string()) {}

ScratchDir::ScratchDir(const std::string& base) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::path(base) / ("qimtest." + std::to_string(random()));
    std::error_code error;
    // False for a name that is already taken as well as for an error, so an existing directory is
    // never adopted; either way the next random name is tried.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, error);
}

std::string ScratchDir::Write(const std::string& name, const std::string& contents) const {
  std::string file_path = (fs::path(path_) / name).string();
  std::ofstream file(file_path, std::ios::binary | std::ios::trunc);
  file << contents;
  // Flushing here brings out errors that buffering would otherwise hide until the file is closed.
  if (!file.flush()) throw std::runtime_error("cannot write " + file_path);
  return file_path;
}

std::vector<std::string> ScratchDir::Entries() const { return EntriesOf(path_); }

std::vector<std::string> EntriesOf(const std::string& path) {
  std::vector<std::string> names;
  std::transform(fs::directory_iterator(path), fs::directory_iterator(), std::back_inserter(names),
                 [](const fs::directory_entry& entry) { return entry.path().filename().string(); });
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  std::error_code error;
  // Looks at a link itself, not its target, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace testing_support
