/*
 * Creates a uniquely named test folder and deletes it with its contents, and reads, writes and
 * polls for files through binary streams and stat.
 */
#include "files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace normscan::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "normscan-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs this writable buffer, and path_ takes the name
  // only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // With an error_code a failed removal is ignored; an exception leaving a destructor would end
  // the process.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  const std::string path = file(name);
  writeFile(path, bytes);
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool waitForFile(const std::string& path, int timeoutMs) {
  // Only the sleeps are counted: a timeout of 12 sleeps three times, and the last check catches a
  // file that appears during the third.
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (fileExists(path)) return true;
    usleep(5000);
  }
  return fileExists(path);
}

}  // namespace normscan::test
