// What bad luck and other processes leave of a write: a DCX append in place
// whose calls fail one at a time, writers killed at random moments, a lock
// that another process keeps, a FIFO that no one reads. Each write that
// could wait or die runs in a child of its own, which an alarm ends, so a
// wait fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "format/dcx.hpp"
#include "format/errors.hpp"
#include "read/read.hpp"
#include "scratch.hpp"
#include "write/write.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The pixels of every page of a DCX file, or nothing when its table or a
// page does not read.
std::vector<Bytes> pagesOf(const Bytes& file) {
  static telvane::PageTable t;
  const std::size_t head = std::min(file.size(), telvane::kDcxMaxTableBytes);
  if (telvane::readPageTable(file.data(), head, file.size(), &t) != telvane::kOk) return {};
  std::vector<Bytes> pages;
  for (std::size_t k = 0; k < t.pages; ++k) {
    const std::uint8_t* at = file.data() + t.page[k].offset;
    telvane::PcxInfo info;
    if (telvane::readPcxInfo(at, t.page[k].size, &info) != telvane::kOk) return {};
    Bytes pixels(info.width * info.height * info.channels), map(768), work(telvane::pcxWorkSize(info));
    std::size_t rows = 0;
    if (telvane::decodePcx(at, t.page[k].size, info, pixels.data(), map.data(), work.data(), &rows) !=
        telvane::kOk) {
      return {};
    }
    pages.push_back(pixels);
  }
  return pages;
}

Bytes noise(std::size_t n, unsigned seed, unsigned levels = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng() % levels);
  return b;
}

telvane::PcxImage grey(const Bytes& pixels, std::size_t h, std::size_t w) {
  telvane::PcxImage image;
  EXPECT_EQ(telvane::describePcx(telvane::PcxForm::kGrey, h, w, pixels.data(), nullptr, 0, 72, 72, &image),
            telvane::kOk);
  return image;
}

// Runs `call` in a child that an alarm ends after `seconds`; its result,
// or nothing when the child did not answer (it waited, or died).
struct Answer {
  bool answered = false;
  int error = 0;
};
Answer inChild(const std::function<int()>& call, unsigned seconds = 20,
               const std::function<void(pid_t)>& meanwhile = nullptr) {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::alarm(seconds);
    const int error = call();
    if (::write(report[1], &error, sizeof error) != sizeof error) ::_exit(2);
    ::_exit(0);
  }
  ::close(report[1]);
  if (meanwhile) meanwhile(child);
  Answer a;
  a.answered = ::read(report[0], &a.error, sizeof a.error) == sizeof a.error;
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  return a;
}

class FileFaults : public ScratchDir {};

// An append in place (the file has a second hard link) whose Nth file call
// fails, for every N the append makes: with EIO, ENOSPC or EDQUOT; a close
// that reports the error after closing, as NFS reports a deferred one; a
// short write and then a failure; and the same with the cut back failing
// too. A failed append leaves the old file byte for byte (or, where it
// could not be cut back and says so, the old bytes and dead space after
// them); one that succeeds holds every old page and the two new ones. So
// for a file of the writer's own, whose table has no room for more pages,
// and for one with a whole table of room.
TEST_F(FileFaults, InPlaceAppendFailingAtAnyCallKeepsTheOldPages) {
  struct Layout {
    const char* what;
    std::function<Bytes()> make;
  };
  const Layout layouts[] = {
      {"the writer's own two pages",
       [this] {
         const Bytes a = noise(30 * 20, 1, 4), b = noise(9, 2);
         const telvane::PcxImage two[] = {grey(a, 30, 20), grey(b, 3, 3)};
         EXPECT_EQ(telvane::writeDcx(path("own.dcx").c_str(), two, 2, false), telvane::kOk);
         return readFile(path("own.dcx"));
       }},
      {"a whole table of room", [] { return readFile(std::string(TELVANE_CORPUS_DIR) + "/dcx/gm-two.dcx"); }},
  };
  const std::string d = path("faults");
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  const std::string f = d + "/pages.dcx", second = path("second.dcx");
  const auto run = [&](long n, int error, int mode) {
    const std::string command = std::string(TELVANE_FAULT_APPEND) + " '" + f + "' '" + d + "' " +
                                std::to_string(n) + " " + std::to_string(error) + " " + std::to_string(mode);
    std::FILE* out = ::popen(command.c_str(), "r");
    int result = 1;
    long calls = -1;
    if (out == nullptr || std::fscanf(out, "%d %ld", &result, &calls) != 2) calls = -1;
    if (out != nullptr) ::pclose(out);
    return std::make_pair(result, calls);
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    const Bytes old = layout.make();
    const std::vector<Bytes> oldPages = pagesOf(old);
    ASSERT_FALSE(oldPages.empty());
    writeFile(f, old);
    ::unlink(second.c_str());
    ASSERT_EQ(::link(f.c_str(), second.c_str()), 0);
    const auto clean = run(0, 0, 0);
    ASSERT_EQ(clean.first, telvane::kOk);
    ASSERT_GT(clean.second, 3) << "the calls the append makes";
    const std::vector<Bytes> grown = pagesOf(readFile(f));
    ASSERT_EQ(grown.size(), oldPages.size() + 2);
    for (const int error : {EIO, ENOSPC, EDQUOT}) {
      for (const int mode : {0, 1, 2}) {
        for (long n = 1; n <= clean.second; ++n) {
          SCOPED_TRACE("call " + std::to_string(n) + " fails with " + std::strerror(error) +
                       (mode == 1 ? ", after a short write" : mode == 2 ? ", and so does the cut back" : ""));
          writeFile(f, old);  // in place: the second link shares it
          const auto got = run(n, error, mode);
          const Bytes now = readFile(f);
          EXPECT_EQ(readFile(second), now) << "one file at both names";
          if (got.first == telvane::kOk) {
            EXPECT_EQ(pagesOf(now), grown) << "every old page and the new ones";
          } else if (got.first == telvane::kErrNotCutBack) {
            ASSERT_GT(now.size(), old.size());
            EXPECT_TRUE(std::equal(old.begin(), old.end(), now.begin())) << "the old bytes, then dead space";
            EXPECT_EQ(pagesOf(now), oldPages);
          } else {
            EXPECT_EQ(got.first, error) << telvane::errorText(got.first);
            EXPECT_TRUE(now == old) << "the old file byte for byte: " << now.size() << " bytes, "
                                    << old.size() << " before";
          }
        }
      }
    }
  }
}

// Writers killed at random moments: a replaced image, an append through a
// temporary and an append in place. Right after each kill the file is the
// old one or a whole new one, never missing or half (an append in place
// keeps the old bytes and table, whatever it added after them); after the
// next write nothing else is left beside it, not even a whole copy under
// another name.
TEST_F(FileFaults, KilledWritersLeaveAWholeFileAndNothingAfterTheNextWrite) {
  // Large enough that ext4's rename over an existing file, which writes the
  // new file back first, takes a few milliseconds.
  const std::size_t side = 2400;
  const Bytes px = noise(side * side * 3, 7), small = noise(64, 8);
  telvane::PcxImage big;
  ASSERT_EQ(telvane::describePcx(telvane::PcxForm::kTrueColour, side, side, px.data(), nullptr, 0, 72, 72,
                                 &big),
            telvane::kOk);
  const telvane::PcxImage little = grey(small, 8, 8);
  ASSERT_EQ(telvane::writePcx(path("whole.pcx").c_str(), big), telvane::kOk);
  const Bytes whole = readFile(path("whole.pcx"));

  struct Kind {
    const char* what;
    bool dcx, inPlace;
  };
  const Kind kinds[] = {{"an image replaced", false, false},
                        {"a DCX append through a temporary", true, false},
                        {"a DCX append in place", true, true}};
  const auto until = Clock::now() + std::chrono::seconds(6);
  std::mt19937 rng(11);
  int kills = 0, leftovers = 0;
  // How long one write of each kind takes here, so that the kills land
  // over the whole of one, its end included.
  double took[3] = {};
  for (int i = 0; i < 3; ++i) {
    const std::string d = path("t" + std::to_string(i)), f = d + "/f";
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    ASSERT_EQ(kinds[i].dcx ? telvane::writeDcx(f.c_str(), &little, 1, false) : telvane::writePcx(f.c_str(), little),
              telvane::kOk);
    if (kinds[i].inPlace) {
      ASSERT_EQ(::link(f.c_str(), (d + "/g").c_str()), 0);
    }
    const auto start = Clock::now();
    ASSERT_EQ(kinds[i].dcx ? telvane::writeDcx(f.c_str(), &big, 1, true) : telvane::writePcx(f.c_str(), big),
              telvane::kOk);
    took[i] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  for (int round = 0; Clock::now() < until || round < 9; ++round) {
    const Kind& k = kinds[round % 3];
    SCOPED_TRACE(std::string(k.what) + ", round " + std::to_string(round));
    const std::string d = path("k" + std::to_string(round));
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    const std::string f = d + (k.dcx ? "/pages.dcx" : "/image.pcx");
    // The old file, and what a whole write makes of it.
    if (k.dcx) {
      ASSERT_EQ(telvane::writeDcx(f.c_str(), &little, 1, false), telvane::kOk);
    } else {
      ASSERT_EQ(telvane::writePcx(f.c_str(), little), telvane::kOk);
    }
    if (k.inPlace) {
      ASSERT_EQ(::link(f.c_str(), (path("link") + std::to_string(round)).c_str()), 0);
    }
    const Bytes old = readFile(f);
    const pid_t writer = ::fork();
    if (writer == 0) {
      (void)(k.dcx ? telvane::writeDcx(f.c_str(), &big, 1, true) : telvane::writePcx(f.c_str(), big));
      ::_exit(0);
    }
    // From half a write to a little past a whole one.
    ::usleep(static_cast<useconds_t>(took[round % 3] * (0.5 + static_cast<double>(rng() % 1000) / 1800.0)));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ++kills;
    const Bytes now = readFile(f);
    if (k.dcx) {
      const std::vector<Bytes> pages = pagesOf(now);
      ASSERT_TRUE(pages.size() == 1 || pages.size() == 2) << "the old pages, or the old and the new";
      EXPECT_EQ(pages[0], small);
      if (pages.size() == 2) {
        EXPECT_EQ(pages[1], px);
      } else if (k.inPlace) {
        ASSERT_GE(now.size(), old.size());
        EXPECT_TRUE(std::equal(old.begin(), old.end(), now.begin())) << "the old bytes as they were";
      }
    } else {
      ASSERT_FALSE(now.empty()) << "the file is there";
      EXPECT_TRUE(now == old || now == whole) << "old, or whole and new";
    }
    leftovers += listing(d).size() > 1 ? 1 : 0;
    // The next write, and nothing left beside the file.
    ASSERT_EQ(k.dcx ? telvane::writeDcx(f.c_str(), &little, 1, true) : telvane::writePcx(f.c_str(), little),
              telvane::kOk);
    EXPECT_EQ(listing(d).size(), 1u) << "names left beside the file after the next write";
    ASSERT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
  }
  std::printf("%d kills; after %d, a name beside the file until the next write\n", kills, leftovers);

  // The one moment a kill can leave a whole copy: between the temporary's
  // link and its rename, or in a rename that a signal breaks off (as one
  // that must first write the file back may be). A writer stopped and seen
  // there (a name beside the file while it is stopped) is killed; the next
  // write takes the copy away.
  const std::string d = path("stopped");
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  const std::string f = d + "/image.pcx";
  ASSERT_EQ(telvane::writePcx(f.c_str(), little), telvane::kOk);
  const Bytes old = readFile(f);
  int caught = 0;
  const auto stopUntil = Clock::now() + std::chrono::seconds(5);
  while (caught < 3 && Clock::now() < stopUntil) {
    const pid_t writer = ::fork();
    if (writer == 0) {
      for (;;) (void)telvane::writePcx(f.c_str(), big);
    }
    bool seen = false;
    while (!seen && Clock::now() < stopUntil) {
      ::kill(writer, SIGSTOP);
      ::waitpid(writer, nullptr, WUNTRACED);
      seen = listing(d).size() > 1;
      if (!seen) ::kill(writer, SIGCONT);
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    if (!seen) break;
    ++caught;
    const Bytes now = readFile(f);
    EXPECT_TRUE(now == old || now == whole) << "old, or whole and new";
    ASSERT_EQ(telvane::writePcx(f.c_str(), little), telvane::kOk);
    EXPECT_EQ(listing(d), std::vector<std::string>{"image.pcx"}) << "the next write took the copy away";
  }
  // (Seldom caught once the name stands for microseconds only.) A dead
  // writer's copy, under the name it gives it there, goes with the next
  // write all the same.
  writeFile(d + "/.image.pcx.tvnew", whole);
  ASSERT_EQ(telvane::writePcx(f.c_str(), little), telvane::kOk);
  EXPECT_EQ(listing(d), std::vector<std::string>{"image.pcx"});
  std::printf("%d writers stopped and killed with their temporary named\n", caught);
}

// A child killed and reaped when the test is done with it, failed or not.
struct Reaped {
  pid_t pid;
  ~Reaped() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// Whether another process holds the lock of the file `f` (flock's).
bool lockIsHeld(const std::string& f) {
  const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// A child that takes the lock of `f` as a reader may and keeps it, stopped
// where `stop`, as user `uid` where given, until it is killed.
pid_t holdLock(const std::string& f, bool stop, uid_t uid = 0) {
  const pid_t holder = ::fork();
  if (holder == 0) {
    if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                     ::setresuid(uid, uid, uid) != 0)) {
      ::_exit(1);
    }
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (stop) ::raise(SIGSTOP);
    for (;;) ::pause();
  }
  return holder;
}

// Another process holds the file's lock and does nothing with the file:
// another user, who may only read the file (flock needs no more), and a
// process stopped while it holds it. A replace and a DCX append each
// refuse after the bounded wait, in one line, and the file is as it was.
TEST_F(FileFaults, ALockKeptByAnotherProcessIsRefusedAfterABoundedWait) {
  const std::string f = path("held.dcx");
  const Bytes px = noise(64, 3);
  const telvane::PcxImage little = grey(px, 8, 8);
  ASSERT_EQ(telvane::writeDcx(f.c_str(), &little, 1, false), telvane::kOk);
  ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const Bytes old = readFile(f);
  struct Holder {
    const char* what;
    std::function<pid_t()> start;
  };
  const Holder holders[] = {
      {"another user's lock", [&f]() -> pid_t { return ::geteuid() != 0 ? 0 : holdLock(f, false, 1001); }},
      {"a stopped process", [&f] { return holdLock(f, true); }},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.what);
    const pid_t holder = h.start();
    if (holder == 0) {
      std::printf("skipped: %s needs root\n", h.what);
      continue;
    }
    const Reaped reaped{holder};
    for (int i = 0; i < 500 && !lockIsHeld(f); ++i) ::usleep(10000);
    ASSERT_TRUE(lockIsHeld(f)) << "the holder took the lock";
    const std::function<int()> calls[] = {
        [&] { return telvane::writePcx(f.c_str(), little); },
        [&] { return telvane::writeDcx(f.c_str(), &little, 1, true); },
    };
    for (const auto& call : calls) {
      const Answer a = inChild(call, 30);
      ASSERT_TRUE(a.answered) << "the call waited until its alarm";
      EXPECT_EQ(a.error, telvane::kErrFileLocked) << telvane::errorText(a.error);
      EXPECT_EQ(readFile(f), old);
    }
  }
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"held.dcx"});
}

// An interrupt (Ctrl-C) ends the wait for a lock at once, and the handler
// the process has for it still runs.
volatile std::sig_atomic_t interrupts = 0;
TEST_F(FileFaults, AnInterruptEndsTheWaitForALock) {
  const std::string f = path("held.pcx");
  const Bytes px = noise(64, 4);
  const telvane::PcxImage little = grey(px, 8, 8);
  ASSERT_EQ(telvane::writePcx(f.c_str(), little), telvane::kOk);
  const Reaped holder{holdLock(f, false)};
  for (int i = 0; i < 500 && !lockIsHeld(f); ++i) ::usleep(10000);
  ASSERT_TRUE(lockIsHeld(f));
  const Answer a = inChild(
      [&] {
        struct sigaction counting {};
        counting.sa_handler = [](int) { interrupts = interrupts + 1; };
        ::sigaction(SIGINT, &counting, nullptr);
        const int error = telvane::writePcx(f.c_str(), little);
        return interrupts > 0 ? error : -1;
      },
      30,
      [](pid_t child) {
        // Until it answers: the first may come before the wait begins.
        ::usleep(300000);
        for (int i = 0; i < 100 && ::waitpid(child, nullptr, WNOHANG) == 0; ++i) {
          ::kill(child, SIGINT);
          ::usleep(100000);
        }
      });
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.error, telvane::kErrInterrupted) << telvane::errorText(a.error);
}

// A FIFO that no one reads is refused at once; one that is read gets the
// whole file, however many times the reader must make room.
TEST_F(FileFaults, AFifoIsWrittenOnlyWhenRead) {
  const std::string fifo = path("fifo.pcx");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Bytes px = noise(600 * 600 * 3, 5);
  telvane::PcxImage image;
  ASSERT_EQ(telvane::describePcx(telvane::PcxForm::kTrueColour, 600, 600, px.data(), nullptr, 0, 72, 72,
                                 &image),
            telvane::kOk);
  const Answer alone = inChild([&] { return telvane::writePcx(fifo.c_str(), image); });
  ASSERT_TRUE(alone.answered) << "the write waited for a reader";
  EXPECT_EQ(alone.error, telvane::kErrNoReader) << telvane::errorText(alone.error);

  ASSERT_EQ(telvane::writePcx(path("whole.pcx").c_str(), image), telvane::kOk);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Bytes got;
  const Answer read = inChild([&] { return telvane::writePcx(fifo.c_str(), image); }, 20,
                              [&](pid_t) {
                                ::fcntl(reader, F_SETFL, 0);
                                char chunk[65536];
                                // Until the writer is there and done.
                                for (int idle = 0; idle < 2000;) {
                                  const ssize_t n = ::read(reader, chunk, sizeof chunk);
                                  if (n > 0) {
                                    got.insert(got.end(), chunk, chunk + n);
                                  } else if (!got.empty()) {
                                    break;
                                  } else {
                                    ++idle;
                                    ::usleep(1000);
                                  }
                                }
                              });
  ::close(reader);
  ASSERT_TRUE(read.answered);
  EXPECT_EQ(read.error, telvane::kOk) << telvane::errorText(read.error);
  EXPECT_TRUE(got == readFile(path("whole.pcx"))) << got.size() << " bytes read";
}

}  // namespace
