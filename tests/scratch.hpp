// What the tests that touch files share: reading and writing whole files,
// the names in a folder, a child process's report, and a fixture with a
// scratch folder of its own, removed afterwards (with anything mounted in
// it, such as a small tmpfs).
#ifndef TELVANE_TESTS_SCRATCH_HPP
#define TELVANE_TESTS_SCRATCH_HPP

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The names in a folder, less . and .., in order.
inline std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a child process and gives back the report it returns, read
// through a pipe that no program the child starts inherits, once the child
// has ended; its wait status in `*status`. An empty report from a body that
// returns one means the child died.
inline std::string reportFromChild(const std::function<std::string()>& body,
                                   int* status = nullptr) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    const std::string message = body();
    const char* p = message.data();
    for (std::size_t left = message.size(); left > 0;) {
      const ssize_t put = ::write(report[1], p, left);
      if (put <= 0) ::_exit(2);
      p += put;
      left -= static_cast<std::size_t>(put);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string message;
  char chunk[512];
  for (ssize_t got; child > 0 && (got = ::read(report[0], chunk, sizeof chunk)) > 0;) {
    message.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  int ended = 0;
  if (child > 0) ::waitpid(child, &ended, 0);
  if (status != nullptr) *status = child > 0 ? ended : -1;
  return message;
}

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/telvane-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& m : mounts_) ::umount(m.c_str());
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // A tmpfs of `kib` KiB at path(name), or "" where mounting is not allowed.
  std::string smallFilesystem(const std::string& name, unsigned kib) {
    const std::string at = path(name);
    ::mkdir(at.c_str(), 0755);
    const std::string options = "size=" + std::to_string(kib) + "k";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return "";
    mounts_.push_back(at);
    return at;
  }

  std::string dir_;
  std::vector<std::string> mounts_;  // unmounted before the folder goes
};

#endif
