// Replacing a file as the trusted tools do, case by case: what the writer
// refuses, what the file keeps (owner, group, mode, ACLs, attributes, links,
// mounts) and which names and streams it writes in place. Each case runs the
// writer in a child process of its own, as another user or in a private
// mount namespace where the case needs it; the files live in a scratch
// folder of the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format/dcx.hpp"
#include "write/write.hpp"
#include "scratch.hpp"
#include "format/errors.hpp"

namespace {

// Users and a group that the tests act as (nothing needs them to exist in
// the user database).
constexpr uid_t kWriter = 1000, kColleague = 1001;
// A member of kSharedGroup can reach a colleague's file through group bits, while kColleagueGroup
// is a group that neither writer identity belongs to.
constexpr gid_t kWriterGroup = 1000, kColleagueGroup = 1001, kSharedGroup = 2000;

// The default, uid 0 and gid 0, means that the child stays root: runChild then leaves its identity
// and its groups as they are, and `groups` is not applied.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "" when `got` is `want`, else a short account of how it differs (the
// files are images: their bytes say little).
std::string differs(const Bytes& got, const Bytes& want) {
  if (got == want) return "";
  // When one file is a prefix of the other, the scan stops at the shorter length: 3 bytes that
  // match the start of 5 wanted ones report a difference at byte 3.
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return std::to_string(got.size()) + " bytes where " + std::to_string(want.size()) +
         " were expected, the first difference at byte " + std::to_string(at);
}

// Follows symbolic links. A failing stat is recorded as a test failure and the zeroed struct is
// returned, so the caller carries on.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// An attribute's value, or "(none)".
std::string attribute(const std::string& path, const char* name) {
  char value[4096];
  // An error of any kind reads as "(none)": a missing attribute, a file system without attributes,
  // or a value longer than the 4096 bytes here.
  const ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
  return length < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(length));
}

// A POSIX ACL as the kernel stores it in system.posix_acl_*: version 2, then
// (tag, permissions, id) entries in order of tag and id.
struct AclEntry {
  // One entry takes 8 bytes in the stored form: two for the tag, two for the permissions, four for
  // the id.
  std::uint16_t tag, perm;
  std::uint32_t id;
};
std::string aclValue(const std::vector<AclEntry>& entries) {
  std::string out;
  // Writes the low byte first, as the stored form is little-endian whatever the host: put(2, 4)
  // appends 02 00 00 00. A list of five entries thus becomes 4 + 5 * 8 = 44 bytes.
  const auto put = [&](std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}
// The tags of the entries: owner, named user, owning group, mask and others. Listed in this order
// they are already sorted by tag, which is the order the kernel expects.
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
// Stands in the id field of entries that name no particular user or group.
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

// Creates the attribute or replaces its value. The length is passed along, so values with zero
// bytes in them go through whole; on failure errno is left for the caller's message.
bool setAttribute(const std::string& path, const char* name, const std::string& value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// A file's inode flags, after adding `add`; -1 where the file system has
// none.
int fileFlags(const std::string& path, int add) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  int flags = -1;
  // With `add` 0 this is a pure read, which is how a check asks for the flags after the write. If
  // reading fails, `flags` is still -1; if setting fails, it becomes -1 below.
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && add != 0) {
    flags |= add;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) flags = -1;
  }
  if (fd >= 0) ::close(fd);
  return flags;
}

bool haveTool(const char* name) {
  // "command -v" is built into the shell, so the lookup needs no further tool. The name goes in
  // unquoted and must be a plain word.
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// In a child: a mount namespace of its own whose mounts reach no one else.
std::string privateMounts() {
  // The mounts of the new namespace vanish with the last process in it, so a case need not undo
  // them for the parent's sake.
  if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
  // The new namespace copies the propagation of the old one. Where "/" is shared, a mount made
  // here would appear outside as well, hence the recursive switch to private before any case
  // mounts something.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make mounts private: ") + std::strerror(errno);
  }
  return "";
}

class FileReplace;
struct Case;
// With this, GoogleTest prints a case by its id; it would otherwise fall back to dumping the bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* out);

// One case: what the folder holds before, who writes, the expected result
// and what must hold after.
struct Case {
  const char* id;
  // In the test's process, as root: makes the case's files in `d` and
  // returns the name to write (or calls skip() and returns "").
  std::function<std::string(FileReplace&, const std::string& d)> prepare;
  Identity who;
  int expected;
  // In the parent, after the child has written.
  std::function<void(FileReplace&, const std::string& d, const std::string& target)> check;
  // In the child, as root, before it takes the writer's identity: mounts
  // and descriptors. Returns a reason to skip, or "".
  std::function<std::string(FileReplace&, const std::string& d)> before = nullptr;
  // In the child, after the write: what can be seen only there (its
  // mounts). Returns what failed, or "".
  std::function<std::string(FileReplace&, const std::string& d)> after = nullptr;
  // The kernel's protection in sticky folders that the write runs under
  // ("protected_symlinks", "protected_regular" or "protected_fifos" of /proc/sys/fs, set to
  // `level` and put back as it was), or none.
  const char* setting = nullptr;
  char level = '0';
  // In the child, the write itself (else writePcx of the case's image).
  std::function<int(FileReplace&, const std::string& target)> write = nullptr;
};

// Holds a setting of /proc/sys/fs at a level while it lives, and puts the
// old one back. The setting's own file is locked meanwhile, so that tests
// that change it never overlap.
class KernelSetting {
 public:
  KernelSetting(const char* name, char level) {
    const std::string path = std::string("/proc/sys/fs/") + name;
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0 || ::pread(fd_, &old_, 1, 0) != 1 ||
        ::pwrite(fd_, &level, 1, 0) != 1) {
      reason_ = "cannot set " + path + ": " + std::strerror(errno);
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    }
  }
  ~KernelSetting() {
    if (fd_ < 0) return;
    EXPECT_EQ(::pwrite(fd_, &old_, 1, 0), 1) << "the kernel setting put back";
    ::close(fd_);
  }
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;
  const std::string& reason() const { return reason_; }

 private:
  int fd_ = -1;
  char old_ = '0';
  std::string reason_;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.id; }

class FileReplace : public ScratchDir, public ::testing::WithParamInterface<Case> {
 public:
  void SetUp() override {
    ScratchDir::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: other users' files, mounts, attributes";
    // The child may run as another user, who must be able to pass through the scratch folder to
    // reach the case's files.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    std::mt19937 rng(17);
    pixels_.resize(20 * 30);
    // Five grey levels, 0, 60, 120, 180 and 240. The generator's seed is fixed, so each run and
    // each case has the same pixels.
    for (auto& p : pixels_) p = static_cast<std::uint8_t>(rng() % 5 * 60);
    ASSERT_EQ(telvane::describePcx(telvane::PcxForm::kGrey, 20, 30, pixels_.data(), nullptr, 0, 72,
                                   72, &image_),
              telvane::kOk);
    // The reference lies beside the case's folder and not in it, because the checks list that
    // folder and expect no extra names.
    const std::string reference = path("reference.pcx");
    ASSERT_EQ(telvane::writePcx(reference.c_str(), image_), telvane::kOk);
    // The expected bytes come from the writer itself: the cases test where the bytes go and what
    // the file keeps, not the image format.
    new_ = readFile(reference);
    // With an empty reference, a target that was left empty would compare equal to it.
    ASSERT_GT(new_.size(), 128u);
  }
  void TearDown() override {
    // Nothing can be removed from an append-only folder, so the flag has to go before the scratch
    // folder is torn down.
    for (const std::string& d : appendOnly_) setFlags(d, 0);
    // The test matters: kill with -1, the value when no program was started, would signal every
    // process that root may signal.
    if (busy_ > 0) {
      ::kill(busy_, SIGKILL);
      ::waitpid(busy_, nullptr, 0);
    }
    // Ends that a check has already closed are set to -1 there and passed over here.
    for (int fd : pipe_) {
      if (fd >= 0) ::close(fd);
    }
    ScratchDir::TearDown();
  }

  // Records the reason and does not leave the calling function. GTEST_SKIP inside a case's lambda
  // would return from the lambda alone, so the test body looks at `skip_` after prepare and again
  // after runChild.
  void skip(const std::string& reason) { skip_ = reason; }

  // Sets a folder's inode flags; false where the file system refuses.
  bool setFlags(const std::string& d, int flags) {
    const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int now = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
    // Both restricting flags are cleared before `flags` is added, and the others stay as they are.
    // So setFlags(d, 0) lifts the restriction and setFlags(d, FS_APPEND_FL) sets it.
    now = (now & ~(FS_APPEND_FL | FS_IMMUTABLE_FL)) | flags;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
    ::close(fd);
    return ok;
  }

  // Runs the case's writer in a child; the error it returned, or a reason
  // to skip in `skip_`, and what failed in the child in `childFailures_`.
  int runChild(const Case& c, const std::string& d, const std::string& target) {
    int status = 0;
    const std::string message = reportFromChild(
        [&]() -> std::string {
          if (c.before) {
            const std::string reason = c.before(*this, d);
            if (!reason.empty()) return "S" + reason;
          }
          if (c.who.uid != 0 || c.who.gid != 0) {
            if (::setgroups(c.who.groups.size(), c.who.groups.data()) != 0 ||
                ::setresgid(c.who.gid, c.who.gid, c.who.gid) != 0 ||
                ::setresuid(c.who.uid, c.who.uid, c.who.uid) != 0) {
              return std::string("Scannot act as another user: ") + std::strerror(errno);
            }
          }
          ::umask(022);
          const int error =
              c.write ? c.write(*this, target) : telvane::writePcx(target.c_str(), image_);
          const std::string failures = c.after ? c.after(*this, d) : "";
          return "R" + std::to_string(error) + "\n" + failures;
        },
        &status);
    if (message.empty()) return -1000 - status;  // the child died
    if (message[0] == 'S') {
      skip_ = message.substr(1);
      return 0;
    }
    const std::size_t line = message.find('\n');
    childFailures_ = message.substr(line + 1);
    return std::atoi(message.substr(1, line - 1).c_str());
  }

  Bytes pixels_;
  telvane::PcxImage image_;
  Bytes new_;                           // what the writer writes
  const Bytes old_ = bytes("old image");  // what each file held before
  std::string skip_;
  std::string childFailures_;
  std::vector<std::string> appendOnly_;  // folders whose flag goes in teardown
  // The process that runs the case's file as its program; -1 when there is none.
  pid_t busy_ = -1;
  // The read end and the write end. They are made in the parent, so the child inherits them under
  // the same numbers.
  int pipe_[2] = {-1, -1};
  int loop_ = -1;  // in a child: the loop device of a case's image
};

// A file with the old content, its owner, group and mode.
std::string oldFile(FileReplace& t, const std::string& p, uid_t uid, gid_t gid, mode_t mode) {
  writeFile(p, t.old_);
  EXPECT_EQ(::chown(p.c_str(), uid, gid), 0);
  EXPECT_EQ(::chmod(p.c_str(), mode), 0);
  return p;
}

void folderOf(const std::string& d, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(::chown(d.c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(d.c_str(), mode), 0);
}

// The old content, and nothing else made beside it.
void unchanged(FileReplace& t, const std::string& d, const std::string& target) {
  EXPECT_EQ(differs(readFile(target), t.old_), "");
  EXPECT_EQ(listing(d), std::vector<std::string>{"file.pcx"});
}

// Compares all twelve mode bits, the set-ID and sticky bits along with the permissions.
void owned(const std::string& p, uid_t uid, gid_t gid, mode_t mode) {
  const struct stat st = statOf(p);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_mode & 07777, mode);
}

// The file `d`/file.pcx from the case's start, with the new content, kept
// as it was (owner, group, mode) and, where `sameInode`, written in place.
struct Kept {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  // False means that the inode is not looked at. It does not claim that the file was replaced by a
  // new one.
  bool sameInode = false;
};

// Descriptors of the child, named three ways.
std::string descriptorName(int how, int fd) {
  // /dev/stdout stands for descriptor 1 whatever `fd` is, so a case with `how` 0 must put its
  // stream on descriptor 1 in the child.
  switch (how) {
    case 0: return "/dev/stdout";
    case 1: return "/dev/fd/" + std::to_string(fd);
    default: return "/proc/self/fd/" + std::to_string(fd);
  }
}

std::vector<Case> cases() {
  std::vector<Case> all;
  const Identity writer{kWriter, kWriterGroup, {kWriterGroup}};
  const Identity inShared{kWriter, kWriterGroup, {kWriterGroup, kSharedGroup}};
  static ino_t inode = 0;  // of the file before the write, for in-place cases
  const auto remember = [](const std::string& p) {
    inode = statOf(p).st_ino;
    return p;
  };
  const auto kept = [](Kept k) {
    return [k](FileReplace& t, const std::string& d, const std::string& target) {
      EXPECT_EQ(differs(readFile(target), t.new_), "");
      owned(target, k.uid, k.gid, k.mode);
      if (k.sameInode) {
        EXPECT_EQ(statOf(target).st_ino, inode) << "written in place";
      }
      EXPECT_EQ(listing(d), std::vector<std::string>{"file.pcx"}) << "nothing left beside it";
    };
  };

  all.push_back({"OwnReadOnlyFileIsRefused",
                 [](FileReplace& t, const std::string& d) {
                   folderOf(d, kWriter, kWriterGroup, 0755);
                   return oldFile(t, d + "/file.pcx", kWriter, kWriterGroup, 0444);
                 },
                 writer, EACCES, unchanged});
  all.push_back({"AnotherUsersFileIsRefused",
                 [](FileReplace& t, const std::string& d) {
                   folderOf(d, kWriter, kWriterGroup, 0755);
                   return oldFile(t, d + "/file.pcx", kColleague, kColleagueGroup, 0644);
                 },
                 writer, EACCES,
                 [](FileReplace& t, const std::string& d, const std::string& target) {
                   unchanged(t, d, target);
                   owned(target, kColleague, kColleagueGroup, 0644);
                 }});
  // In a sticky folder that others write, opening a third user's file to
  // write it is refused where the kernel protects such files, as fopen is.
  for (const int level : {0, 1, 2}) {
    static const char* const ids[] = {"StickyFolderUnprotected", "StickyFolderProtected",
                                      "StickyGroupFolderProtected"};
    Case sticky{ids[level],
                [level, remember](FileReplace& t, const std::string& d) {
                  folderOf(d, 0, kSharedGroup, level == 2 ? 01770 : 01777);
                  return remember(oldFile(t, d + "/file.pcx", kColleague, kSharedGroup, 0666));
                },
                inShared, level == 0 ? telvane::kOk : EACCES,
                [level, kept](FileReplace& t, const std::string& d, const std::string& target) {
                  if (level == 0) {
                    kept({kColleague, kSharedGroup, 0666, true})(t, d, target);
                  } else {
                    unchanged(t, d, target);
                  }
                }};
    sticky.setting = "protected_regular";
    sticky.level = static_cast<char>('0' + level);
    all.push_back(sticky);
  }
  // Another user's link in a sticky folder that all may write, planted to
  // name the writer's own file: the kernel refuses to follow it, for a user
  // and for root alike, and the file it names keeps every byte. So for a
  // whole DCX file.
  struct Planted {
    const char* id;
    Identity who;
    uid_t owner;  // of the file the link names
    bool dcx;
  };
  const Planted planted[] = {{"AnotherUsersLinkRefusedForAUser", writer, kWriter, false},
                             {"AnotherUsersLinkRefusedForRoot", Identity{}, 0, false},
                             {"AnotherUsersLinkRefusedForADcxFile", writer, kWriter, true}};
  for (const Planted& p : planted) {
    Case link{p.id,
              [p](FileReplace& t, const std::string& d) {
                folderOf(d, 0, 0, 01777);
                const std::string home = d + "/../home";
                EXPECT_EQ(::mkdir(home.c_str(), 0755), 0);
                EXPECT_EQ(::chown(home.c_str(), p.owner, p.owner), 0);
                oldFile(t, home + "/precious.txt", p.owner, p.owner, 0600);
                const std::string name = d + "/file.pcx";
                EXPECT_EQ(::symlink((home + "/precious.txt").c_str(), name.c_str()), 0);
                EXPECT_EQ(::lchown(name.c_str(), kColleague, kColleagueGroup), 0);
                return name;
              },
              p.who, EACCES,
              [p](FileReplace& t, const std::string& d, const std::string& target) {
                const std::string precious = d + "/../home/precious.txt";
                EXPECT_EQ(differs(readFile(precious), t.old_), "");
                owned(precious, p.owner, p.owner, 0600);
                struct stat st {};
                EXPECT_EQ(::lstat(target.c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
                EXPECT_EQ(listing(d), std::vector<std::string>{"file.pcx"});
              }};
    link.setting = "protected_symlinks";
    link.level = '1';
    if (p.dcx) {
      link.write = [](FileReplace& t, const std::string& target) {
        return telvane::writeDcx(target.c_str(), &t.image_, 1, false);
      };
    }
    all.push_back(link);
  }
  // Another user's FIFO in a sticky folder that all may write: where the
  // kernel protects FIFOs there, the open is refused as fopen's is, for a
  // user and for root alike, at once (an alarm ends a writer that waits for
  // a reader).
  for (const bool root : {false, true}) {
    Case fifo{root ? "AnotherUsersFifoRefusedForRoot" : "AnotherUsersFifoRefusedForAUser",
              [](FileReplace&, const std::string& d) {
                folderOf(d, 0, 0, 01777);
                const std::string p = d + "/file.pcx";
                EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
                EXPECT_EQ(::chown(p.c_str(), kColleague, kColleagueGroup), 0);
                EXPECT_EQ(::chmod(p.c_str(), 0666), 0);
                return p;
              },
              root ? Identity{} : writer, EACCES,
              [](FileReplace&, const std::string& d, const std::string& target) {
                struct stat st {};
                EXPECT_EQ(::lstat(target.c_str(), &st), 0);
                EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays";
                EXPECT_EQ(listing(d), std::vector<std::string>{"file.pcx"});
              }};
    fifo.setting = "protected_fifos";
    fifo.level = '1';
    fifo.before = [](FileReplace&, const std::string&) {
      ::alarm(20);
      return std::string();
    };
    all.push_back(fifo);
  }
  // The writer may write the file but not give a new one its owner: in place.
  all.push_back({"ColleaguesFileOfTheSharedGroupKeepsOwnerAndGroup",
                 [remember](FileReplace& t, const std::string& d) {
                   folderOf(d, 0, kSharedGroup, 02775);
                   return remember(oldFile(t, d + "/file.pcx", kColleague, kSharedGroup, 0664));
                 },
                 inShared, telvane::kOk, kept({kColleague, kSharedGroup, 0664, true})});
  all.push_back({"OwnFileOfAnotherGroupKeepsIt",
                 [](FileReplace& t, const std::string& d) {
                   folderOf(d, kWriter, kWriterGroup, 0755);
                   return oldFile(t, d + "/file.pcx", kWriter, kSharedGroup, 02640);
                 },
                 inShared, telvane::kOk, kept({kWriter, kSharedGroup, 02640})});
  all.push_back({"OwnFileOfAGroupTheWriterIsNotInKeepsIt",
                 [remember](FileReplace& t, const std::string& d) {
                   folderOf(d, kWriter, kWriterGroup, 0755);
                   return remember(oldFile(t, d + "/file.pcx", kWriter, kColleagueGroup, 0664));
                 },
                 writer, telvane::kOk, kept({kWriter, kColleagueGroup, 0664, true})});
  all.push_back({"RootKeepsAUsersOwnership",
                 [](FileReplace& t, const std::string& d) {
                   return oldFile(t, d + "/file.pcx", kColleague, kColleagueGroup, 0600);
                 },
                 Identity{}, telvane::kOk, kept({kColleague, kColleagueGroup, 0600})});

  // ACL entries and attributes, each as the kernel stores it.
  static const std::string acl = aclValue({{kUserObj, 6, kNoId},
                                           {kUser, 6, kColleague},
                                           {kGroupObj, 4, kNoId},
                                           {kMask, 4, kNoId},
                                           {kOther, 0, kNoId}});
  all.push_back({"AclAndAttributesAreKept",
                 [](FileReplace& t, const std::string& d) {
                   const std::string p = oldFile(t, d + "/file.pcx", kWriter, kWriterGroup, 0640);
                   if (!setAttribute(p, "system.posix_acl_access", acl)) {
                     t.skip(std::string("no ACLs here: ") + std::strerror(errno));
                   } else if (!setAttribute(p, "user.telvane.note", "kept")) {
                     t.skip(std::string("no user attributes here: ") + std::strerror(errno));
                   }
                   return p;
                 },
                 Identity{}, telvane::kOk,
                 [kept](FileReplace& t, const std::string& d, const std::string& target) {
                   kept({kWriter, kWriterGroup, 0640})(t, d, target);
                   EXPECT_EQ(attribute(target, "system.posix_acl_access"), acl);
                   EXPECT_EQ(attribute(target, "user.telvane.note"), "kept");
                 }});
  // Only a privileged writer may give a file capabilities: the writer's
  // temporary cannot take them, so the file is written in place.
  all.push_back({"AttributeTheWriterCannotSetWritesInPlace",
                 [remember](FileReplace& t, const std::string& d) {
                   folderOf(d, kWriter, kWriterGroup, 0755);
                   const std::string p = remember(oldFile(t, d + "/file.pcx", kWriter, kWriterGroup, 0644));
                   std::string capability;  // revision 2: permitted CAP_NET_BIND_SERVICE
                   for (const std::uint32_t word : {0x02000000u, 1u << 10, 0u, 0u, 0u}) {
                     for (int i = 0; i < 4; ++i) capability.push_back(static_cast<char>(word >> (8 * i)));
                   }
                   if (!setAttribute(p, "security.capability", capability)) {
                     t.skip(std::string("cannot give a file capabilities here: ") + std::strerror(errno));
                   }
                   return p;
                 },
                 writer, telvane::kOk, kept({kWriter, kWriterGroup, 0644, true})});
  all.push_back({"InodeFlagsAreKept",
                 [](FileReplace& t, const std::string& d) {
                   const std::string p = oldFile(t, d + "/file.pcx", 0, 0, 0644);
                   if (fileFlags(p, FS_NODUMP_FL) < 0) {
                     t.skip(std::string("no inode flags here: ") + std::strerror(errno));
                   }
                   return p;
                 },
                 Identity{}, telvane::kOk,
                 [kept](FileReplace& t, const std::string& d, const std::string& target) {
                   kept({0, 0, 0644})(t, d, target);
                   EXPECT_EQ(fileFlags(target, 0) & FS_NODUMP_FL, FS_NODUMP_FL);
                 }});
  // A file without an ACL in a folder with a default one stays without.
  static const std::string defaultAcl = aclValue({{kUserObj, 7, kNoId},
                                                  {kUser, 7, kColleague},
                                                  {kGroupObj, 7, kNoId},
                                                  {kMask, 7, kNoId},
                                                  {kOther, 5, kNoId}});
  all.push_back({"NoAclGainedFromTheFolder",
                 [](FileReplace& t, const std::string& d) {
                   const std::string p = oldFile(t, d + "/file.pcx", 0, 0, 0644);
                   if (!setAttribute(d, "system.posix_acl_default", defaultAcl)) {
                     t.skip(std::string("no ACLs here: ") + std::strerror(errno));
                   }
                   return p;
                 },
                 Identity{}, telvane::kOk,
                 [kept](FileReplace& t, const std::string& d, const std::string& target) {
                   kept({0, 0, 0644})(t, d, target);
                   EXPECT_EQ(attribute(target, "system.posix_acl_access"), "(none)");
                 }});
  // A new file gets what opening it gives: here the folder's default ACL,
  // as a file made beside it by open(O_CREAT, 0666) gets it.
  all.push_back({"NewFileTakesTheFoldersDefaultAcl",
                 [](FileReplace& t, const std::string& d) {
                   folderOf(d, 0, 0, 0777);
                   if (!setAttribute(d, "system.posix_acl_default", defaultAcl)) {
                     t.skip(std::string("no ACLs here: ") + std::strerror(errno));
                   }
                   return d + "/file.pcx";
                 },
                 writer, telvane::kOk,
                 [](FileReplace& t, const std::string& d, const std::string& target) {
                   EXPECT_EQ(differs(readFile(target), t.new_), "");
                   const std::string probe = d + "/probe";
                   const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                   ASSERT_GE(fd, 0);
                   ::close(fd);
                   EXPECT_EQ(statOf(target).st_mode & 07777, statOf(probe).st_mode & 07777);
                   EXPECT_EQ(attribute(target, "system.posix_acl_access"),
                             attribute(probe, "system.posix_acl_access"));
                   EXPECT_NE(attribute(target, "system.posix_acl_access"), "(none)");
                   EXPECT_EQ(statOf(target).st_uid, kWriter);
                 }});

  all.push_back({"HardLinksShareTheNewContent",
                 [remember](FileReplace& t, const std::string& d) {
                   const std::string p = remember(oldFile(t, d + "/file.pcx", 0, 0, 0644));
                   EXPECT_EQ(::mkdir((d + "/elsewhere").c_str(), 0755), 0);
                   EXPECT_EQ(::link(p.c_str(), (d + "/elsewhere/link.pcx").c_str()), 0);
                   return p;
                 },
                 Identity{}, telvane::kOk,
                 [](FileReplace& t, const std::string& d, const std::string& target) {
                   EXPECT_EQ(differs(readFile(target), t.new_), "");
                   EXPECT_EQ(differs(readFile(d + "/elsewhere/link.pcx"), t.new_), "");
                   EXPECT_EQ(statOf(target).st_ino, inode);
                   EXPECT_EQ(statOf(target).st_nlink, 2u);
                 }});

  // A folder that lets nothing be removed takes no temporary.
  const auto appendOnly = [](FileReplace& t, const std::string& d) {
    if (!t.setFlags(d, FS_APPEND_FL)) {
      t.skip(std::string("cannot make a folder append-only here: ") + std::strerror(errno));
    }
    t.appendOnly_.push_back(d);
  };
  all.push_back({"AppendOnlyFolderFileInPlace",
                 [remember, appendOnly](FileReplace& t, const std::string& d) {
                   const std::string p = remember(oldFile(t, d + "/file.pcx", 0, 0, 0644));
                   appendOnly(t, d);
                   return p;
                 },
                 Identity{}, telvane::kOk, kept({0, 0, 0644, true})});
  all.push_back({"AppendOnlyFolderNewFile",
                 [appendOnly](FileReplace& t, const std::string& d) {
                   appendOnly(t, d);
                   return d + "/file.pcx";
                 },
                 Identity{}, telvane::kOk, kept({0, 0, 0644})});

  // Streams: a pipe named three ways, and a log that the descriptor appends
  // to, which keeps what came before and after.
  const char* const pipeIds[] = {"PipeAsDevStdout", "PipeAsDevFd", "PipeAsProcSelfFd"};
  for (int how = 0; how < 3; ++how) {
    all.push_back({pipeIds[how],
                   [how](FileReplace& t, const std::string&) {
                     EXPECT_EQ(::pipe(t.pipe_), 0);
                     return descriptorName(how, t.pipe_[1]);
                   },
                   Identity{}, telvane::kOk,
                   [](FileReplace& t, const std::string& d, const std::string&) {
                     ::close(t.pipe_[1]);
                     t.pipe_[1] = -1;
                     Bytes got;
                     char chunk[4096];
                     for (ssize_t n; (n = ::read(t.pipe_[0], chunk, sizeof chunk)) > 0;) {
                       got.insert(got.end(), chunk, chunk + n);
                     }
                     EXPECT_EQ(differs(got, t.new_), "");
                     EXPECT_TRUE(listing(d).empty());
                   },
                   [how](FileReplace& t, const std::string&) {
                     if (how == 0 && ::dup2(t.pipe_[1], 1) != 1) return std::string("no dup2");
                     return std::string();
                   }});
  }
  const char* const logIds[] = {"AppendedLogAsDevStdout", "AppendedLogAsDevFd",
                                "AppendedLogAsProcSelfFd"};
  for (int how = 0; how < 3; ++how) {
    all.push_back({logIds[how],
                   [how](FileReplace&, const std::string& d) {
                     writeFile(d + "/log", bytes("before\n"));
                     return descriptorName(how, 1);
                   },
                   Identity{}, telvane::kOk,
                   [](FileReplace& t, const std::string& d, const std::string&) {
                     EXPECT_EQ(differs(readFile(d + "/log"), bytes("before\n" + text(t.new_) + "after\n")), "");
                     EXPECT_EQ(listing(d), std::vector<std::string>{"log"});
                   },
                   [](FileReplace&, const std::string& d) {
                     const int fd = ::open((d + "/log").c_str(), O_WRONLY | O_APPEND);
                     if (fd < 0 || ::dup2(fd, 1) != 1) return std::string("cannot open the log");
                     return std::string();
                   },
                   [](FileReplace&, const std::string&) {
                     return ::write(1, "after\n", 6) == 6 ? std::string() : std::string("no more output");
                   }});
  }

  // A file bind-mounted from elsewhere (a container's volume): the rename
  // cannot be done, so the volume's file is written.
  all.push_back({"BindMountedFile",
                 [remember](FileReplace& t, const std::string& d) {
                   EXPECT_EQ(::mkdir((d + "/volume").c_str(), 0755), 0);
                   remember(oldFile(t, d + "/volume/file.pcx", kColleague, kColleagueGroup, 0640));
                   writeFile(d + "/file.pcx", {});
                   return d + "/file.pcx";
                 },
                 Identity{}, telvane::kOk,
                 [](FileReplace& t, const std::string& d, const std::string&) {
                   const std::string source = d + "/volume/file.pcx";
                   EXPECT_EQ(differs(readFile(source), t.new_), "");
                   owned(source, kColleague, kColleagueGroup, 0640);
                   EXPECT_EQ(statOf(source).st_ino, inode);
                   EXPECT_TRUE(readFile(d + "/file.pcx").empty()) << "the mount point, unmounted";
                   EXPECT_EQ(listing(d), (std::vector<std::string>{"file.pcx", "volume"}));
                 },
                 [](FileReplace&, const std::string& d) {
                   std::string reason = privateMounts();
                   if (reason.empty() && ::mount((d + "/volume/file.pcx").c_str(), (d + "/file.pcx").c_str(),
                                                 nullptr, MS_BIND, nullptr) != 0) {
                     reason = std::string("cannot bind-mount a file: ") + std::strerror(errno);
                   }
                   return reason;
                 }});
  all.push_back({"ReadOnlyFileSystemIsRefused",
                 [](FileReplace&, const std::string& d) {
                   EXPECT_EQ(::mkdir((d + "/ro").c_str(), 0755), 0);
                   return d + "/ro/file.pcx";
                 },
                 Identity{}, EROFS, nullptr,
                 [](FileReplace& t, const std::string& d) {
                   const std::string ro = d + "/ro";
                   std::string reason = privateMounts();
                   if (reason.empty() && ::mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=64k") != 0) {
                     reason = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
                   }
                   writeFile(ro + "/file.pcx", t.old_);
                   if (reason.empty() &&
                       ::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                     reason = std::string("cannot make a tmpfs read-only: ") + std::strerror(errno);
                   }
                   return reason;
                 },
                 [](FileReplace& t, const std::string& d) {
                   const std::string ro = d + "/ro";
                   std::string failures;
                   if (readFile(ro + "/file.pcx") != t.old_) failures += "the old content changed; ";
                   if (listing(ro) != std::vector<std::string>{"file.pcx"}) failures += "a file was made; ";
                   return failures;
                 }});

  // A program that is running: its file is refused, never replaced under it.
  static Bytes program;
  all.push_back({"BusyTextFileIsRefused",
                 [](FileReplace& t, const std::string& d) {
                   const std::string p = d + "/file.pcx";
                   program = readFile("/bin/sleep");
                   writeFile(p, program);
                   EXPECT_EQ(::chmod(p.c_str(), 0755), 0);
                   t.busy_ = ::fork();
                   if (t.busy_ == 0) {
                     ::execl(p.c_str(), "busy", "60", static_cast<char*>(nullptr));
                     ::_exit(127);
                   }
                   // Until the child runs the program.
                   const std::string exe = "/proc/" + std::to_string(t.busy_) + "/exe";
                   for (int i = 0; i < 500; ++i) {
                     char link[4096] = {};
                     if (::readlink(exe.c_str(), link, sizeof link - 1) > 0 && p == link) return p;
                     ::usleep(10000);
                   }
                   t.skip("cannot run a program from the scratch folder");
                   return p;
                 },
                 Identity{}, ETXTBSY,
                 [](FileReplace&, const std::string& d, const std::string& target) {
                   EXPECT_EQ(differs(readFile(target), program), "");
                   EXPECT_EQ(listing(d), std::vector<std::string>{"file.pcx"});
                 }});

  // The longest paths a direct write takes: the temporary is named
  // relative to the folder, so it takes them too.
  for (const std::size_t length : {std::size_t{4088}, std::size_t{4095}}) {
    all.push_back({length == 4088 ? "PathOf4088Bytes" : "PathOf4095Bytes",
                   [length](FileReplace&, const std::string& d) {
                     // Folders, then a short name: a temporary named
                     // after the file would be longer than the path.
                     std::string p = d;
                     const auto folder = [&p](std::size_t size) {
                       p += "/" + std::string(size, 'd');
                       EXPECT_EQ(::mkdir(p.c_str(), 0755), 0);
                     };
                     while (length - p.size() > 11 + 201) folder(200);
                     if (length - p.size() >= 13) folder(length - p.size() - 12);
                     p += "/" + std::string(length - p.size() - 1, 'f');
                     EXPECT_EQ(p.size(), length);
                     return p;
                   },
                   Identity{}, telvane::kOk,
                   [](FileReplace& t, const std::string&, const std::string& target) {
                     EXPECT_EQ(differs(readFile(target), t.new_), "");
                     const std::size_t cut = target.rfind('/');
                     EXPECT_EQ(listing(target.substr(0, cut)),
                               std::vector<std::string>{target.substr(cut + 1)});
                   }});
  }

  // FAT through FUSE: no modes, no owners.
  struct Fat {
    const char* id;
    std::string name;
    bool existing;
  };
  const Fat fats[] = {{"NewFileOnFat", "file.pcx", false},
                      {"ExistingFileOnFat", "file.pcx", true}};
  for (const Fat& f : fats) {
    all.push_back({f.id,
                   [f](FileReplace& t, const std::string& d) {
                     if (!haveTool("mkfs.vfat") || !haveTool("fusefat")) {
                       t.skip("FAT through FUSE needs mkfs.vfat and fusefat (scripts/setup test)");
                       return std::string();
                     }
                     const std::string command = "mkfs.vfat -C '" + d + "/fat.img' 2048 >/dev/null";
                     EXPECT_EQ(std::system(command.c_str()), 0);
                     EXPECT_EQ(::mkdir((d + "/fat").c_str(), 0755), 0);
                     return d + "/fat/" + f.name;
                   },
                   Identity{}, telvane::kOk, nullptr,
                   [f](FileReplace& t, const std::string& d) {
                     std::string reason = privateMounts();
                     const std::string command =
                         "fusefat -o rw+ '" + d + "/fat.img' '" + d + "/fat' >/dev/null 2>&1";
                     if (reason.empty() && std::system(command.c_str()) != 0) {
                       reason = "cannot mount FAT through FUSE here";
                     }
                     if (reason.empty() && f.existing) writeFile(d + "/fat/" + f.name, t.old_);
                     return reason;
                   },
                   [f](FileReplace& t, const std::string& d) {
                     const std::string fat = d + "/fat";
                     std::string failures;
                     if (readFile(fat + "/" + f.name) != t.new_) failures += "not the new content; ";
                     if (listing(fat) != std::vector<std::string>{f.name}) failures += "other names left; ";
                     ::umount(fat.c_str());
                     return failures;
                   }});
  }
  // exFAT through FUSE on a loop device whose nodes the case makes itself:
  // a name of 253 bytes of three-byte characters, which a temporary named
  // after it would cut in the middle of a character.
  std::string wide;
  for (int i = 0; i < 83; ++i) wide += "\xE4\xB8\xAD";
  const std::string longName = wide + ".pcx";
  all.push_back({"LongNameOfThreeByteCharactersOnExfat",
                 [longName](FileReplace& t, const std::string& d) {
                   if (!haveTool("mkfs.exfat") || !haveTool("mount.exfat-fuse")) {
                     t.skip("exFAT through FUSE needs mkfs.exfat and mount.exfat-fuse (scripts/setup test)");
                     return std::string();
                   }
                   const std::string image = d + "/exfat.img";
                   writeFile(image, {});
                   EXPECT_EQ(::truncate(image.c_str(), 8 << 20), 0);
                   const std::string command = "mkfs.exfat '" + image + "' >/dev/null 2>&1";
                   EXPECT_EQ(std::system(command.c_str()), 0);
                   EXPECT_EQ(::mkdir((d + "/exfat").c_str(), 0755), 0);
                   return d + "/exfat/" + longName;
                 },
                 Identity{}, telvane::kOk, nullptr,
                 [](FileReplace& t, const std::string& d) {
                   std::string reason = privateMounts();
                   if (!reason.empty()) return reason;
                   const std::string control = d + "/loop-control";
                   if (::mknod(control.c_str(), S_IFCHR | 0600, makedev(10, 237)) != 0) {
                     return std::string("cannot make device nodes here");
                   }
                   const int ctl = ::open(control.c_str(), O_RDWR | O_CLOEXEC);
                   const int n = ctl < 0 ? -1 : ::ioctl(ctl, LOOP_CTL_GET_FREE);
                   if (ctl >= 0) ::close(ctl);
                   if (n < 0) return std::string("no free loop device");
                   const std::string device = d + "/loop";
                   const int image = ::open((d + "/exfat.img").c_str(), O_RDWR | O_CLOEXEC);
                   if (::mknod(device.c_str(), S_IFBLK | 0600, makedev(7, static_cast<unsigned>(n))) != 0 ||
                       image < 0 || (t.loop_ = ::open(device.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
                     return std::string("cannot open a loop device: ") + std::strerror(errno);
                   }
                   loop_config config{};
                   config.fd = static_cast<std::uint32_t>(image);
                   config.info.lo_flags = LO_FLAGS_AUTOCLEAR;  // detached once closed
                   const bool configured = ::ioctl(t.loop_, LOOP_CONFIGURE, &config) == 0;
                   ::close(image);
                   if (!configured) return std::string("cannot attach a loop device: ") + std::strerror(errno);
                   const std::string mount = "mount.exfat-fuse '" + device + "' '" + d + "/exfat' >/dev/null 2>&1";
                   if (std::system(mount.c_str()) != 0) return std::string("cannot mount exFAT through FUSE here");
                   return std::string();
                 },
                 [longName](FileReplace& t, const std::string& d) {
                   const std::string mounted = d + "/exfat";
                   std::string failures;
                   if (readFile(mounted + "/" + longName) != t.new_) failures += "not the new content; ";
                   if (listing(mounted) != std::vector<std::string>{longName}) failures += "other names left; ";
                   ::umount(mounted.c_str());
                   ::close(t.loop_);
                   return failures;
                 }});
  return all;
}

using FileWriters = ScratchDir;

// Two writers replacing one file at once, each with its own image, while a
// reader reads it: every read is one whole image, never a mix or a part.
TEST_F(FileWriters, TwoWritersAndAReaderSeeWholeImages) {
  const std::string file = path("shared.pcx");
  std::vector<Bytes> pixels(2, Bytes(64 * 64));
  std::vector<Bytes> whole(2);
  telvane::PcxImage images[2];
  for (std::size_t w = 0; w < 2; ++w) {
    std::mt19937 rng(static_cast<unsigned>(w + 5));
    for (auto& p : pixels[w]) p = static_cast<std::uint8_t>(rng() % 3 * 100);
    ASSERT_EQ(telvane::describePcx(telvane::PcxForm::kGrey, 64, 64, pixels[w].data(), nullptr, 0, 72,
                                   72, &images[w]),
              telvane::kOk);
    ASSERT_EQ(telvane::writePcx(file.c_str(), images[w]), telvane::kOk);
    whole[w] = readFile(file);
  }
  pid_t writers[2];
  for (std::size_t w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    if (writers[w] == 0) {
      for (int i = 0; i < 200; ++i) {
        const int error = telvane::writePcx(file.c_str(), images[w]);
        if (error != telvane::kOk) {
          std::fprintf(stderr, "writer %zu: %s\n", w, telvane::errorText(error));
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
  }
  int reads = 0, torn = 0, running = 2;
  while (running > 0) {
    const Bytes got = readFile(file);
    ++reads;
    if (got != whole[0] && got != whole[1]) ++torn;
    for (pid_t& w : writers) {
      int status = 0;
      if (w > 0 && ::waitpid(w, &status, WNOHANG) == w) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        w = -1;
        --running;
      }
    }
  }
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"shared.pcx"});
}

// A writer killed while its temporary is open leaves the folder as it was:
// the old file byte for byte, or no file at all, and nothing beside it.
TEST_F(FileWriters, KilledWriterLeavesNothingButTheTarget) {
  const std::size_t side = 2000;
  Bytes pixels(side * side);
  std::mt19937 rng(3);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
  telvane::PcxImage image;
  ASSERT_EQ(telvane::describePcx(telvane::PcxForm::kGrey, side, side, pixels.data(), nullptr, 0, 72,
                                 72, &image),
            telvane::kOk);
  ASSERT_EQ(telvane::writePcx(path("whole.pcx").c_str(), image), telvane::kOk);
  const Bytes whole = readFile(path("whole.pcx"));
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "an existing file" : "a new file");
    const std::string d = path(existing ? "existing" : "new");
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    const std::string target = d + "/file.pcx";
    const Bytes old = bytes("old image");
    if (existing) writeFile(target, old);
    const pid_t writer = ::fork();
    if (writer == 0) {
      for (;;) (void)telvane::writePcx(target.c_str(), image);
    }
    // The writer is stopped, looked at and killed while it holds its
    // unnamed temporary in the folder (the kernel shows it as deleted). The
    // name it is given once whole is the one step a kill can interrupt
    // between two system calls: a writer stopped there goes on.
    const std::string fds = "/proc/" + std::to_string(writer) + "/fd";
    bool caught = false;
    for (int i = 0; i < 20000 && !caught; ++i) {
      ::kill(writer, SIGSTOP);
      ::waitpid(writer, nullptr, WUNTRACED);
      for (const std::string& fd : listing(fds)) {
        char link[4096] = {};
        if (::readlink((fds + "/" + fd).c_str(), link, sizeof link - 1) <= 0) continue;
        const std::string named = link;
        const bool unnamed = named.size() > 10 && named.compare(named.size() - 10, 10, " (deleted)") == 0;
        if (named.compare(0, d.size() + 1, d + "/") == 0 && unnamed) caught = true;
      }
      if (!caught) ::kill(writer, SIGCONT);
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ASSERT_TRUE(caught) << "the writer was never seen with its unnamed temporary open";
    if (existing) {
      const Bytes now = readFile(target);
      EXPECT_TRUE(now == old || now == whole) << "the old file or a whole new one";
      EXPECT_EQ(listing(d), std::vector<std::string>{"file.pcx"});
    } else {
      const std::vector<std::string> left = listing(d);
      EXPECT_TRUE(left.empty() || (left == std::vector<std::string>{"file.pcx"} && readFile(target) == whole))
          << left.size() << " names left";
    }
  }
}

TEST_P(FileReplace, Case) {
  if (IsSkipped()) return;
  const Case& c = GetParam();
  const std::string d = path("case");
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  const std::string target = c.prepare(*this, d);
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  std::unique_ptr<KernelSetting> setting;
  if (c.setting != nullptr) {
    setting = std::make_unique<KernelSetting>(c.setting, c.level);
    if (!setting->reason().empty()) GTEST_SKIP() << setting->reason();
  }
  const int error = runChild(c, d, target);
  setting.reset();
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  EXPECT_EQ(error, c.expected) << telvane::errorText(error);
  EXPECT_EQ(childFailures_, "");
  if (c.check) c.check(*this, d, target);
}

INSTANTIATE_TEST_SUITE_P(Table, FileReplace, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& one) { return std::string(one.param.id); });

}  // namespace
