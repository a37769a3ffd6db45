// A private temporary folder per test and the few file operations the tests
// need around it.
#pragma once

#include <string>

namespace normscan::test {

// A fresh folder below the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of a file of this folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes (exactly, NULs included) to a file of this folder and
  // returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file's contents with bytes.
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// Waits up to timeoutMs for path to exist.
bool waitForFile(const std::string& path, int timeoutMs = 10000);

}  // namespace normscan::test
