#include "search/bm25/model_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace lumo::typing::text {
namespace {

constexpr uid_t kNobody = 65534;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Runs `call` in a child process as the user nobody and returns the message
// it failed with ("" for none).
std::string FailureAsNobody(const std::function<void()>& call) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string message = "could not become nobody";
    if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) message = Failure(call);
    (void)!::write(channel[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string message;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) message.append(buffer, n);
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  return message;
}

class ModelFileTest : public TempDirTest {
 protected:
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ModelFileTest, ReplacesFilesOfAnyNameLengthWhole) {
  // A name at the file-name limit: the temporary file's name stays short.
  for (const std::string& name : {std::string("m.json"), std::string(250, 'm') + ".json"}) {
    const std::string path = Write(name, "old model");
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    WriteModelFile(path, "new model");
    EXPECT_EQ(ReadFile(path), "new model");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(Names(), std::vector<std::string>{name});
    std::filesystem::remove(path);
  }
  // Through a link that names no file yet: the file is created.
  ASSERT_EQ(::symlink("target.json", Path("link.json").c_str()), 0);
  WriteModelFile(Path("link.json"), "new model");
  EXPECT_EQ(ReadFile(Path("target.json")), "new model");
}

TEST_F(ModelFileTest, KilledWriteLeavesTheOldFileAndItsTemporaryGoesNextTime) {
  // A long name, which a temporary name built from it would not fit.
  const std::string name = std::string(250, 'm') + ".json";
  const std::string target = Write(name, "old model");
  const pid_t child = ::fork();
  if (child == 0) {
    // A file-size limit kills the writer half-way, as kill -9 would.
    struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    struct rlimit small = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::signal(SIGXFSZ, SIG_DFL);
    WriteModelFile(target, std::string(100000, 'x'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(ReadFile(target), "old model");

  // The leftover is recognisable: ".lumotext-<hash>-<pid>-<serial>.tmp".
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  const std::string stale = names[0];
  const std::string pid = "-" + std::to_string(child) + "-";
  const size_t at = stale.find(pid);
  ASSERT_EQ(stale.compare(0, 10, ".lumotext-"), 0) << stale;
  ASSERT_NE(at, std::string::npos) << stale;
  EXPECT_EQ(stale.substr(stale.size() - 4), ".tmp");
  EXPECT_LT(stale.size(), 48u);
  // Beside it: a temporary file of a live process (pid 1), and a dead
  // process's one for another target. Both stay.
  const std::string live = stale.substr(0, at) + "-1-0.tmp";
  const std::string other = ".lumotext-00000000" + pid + "0.tmp";
  Write(live, "live");
  Write(other, "other");

  WriteModelFile(target, "new model");
  EXPECT_EQ(ReadFile(target), "new model");
  std::vector<std::string> expected = {live, other, name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(), expected);
}

// An existing file is replaced whole or not at all: where no temporary file
// can be made beside it, or the file's owner cannot be kept, the write
// fails before the file is touched.
TEST_F(ModelFileTest, RefusesRatherThanWritingAnExistingFileInPlace) {
  const std::string dir = Path("");
  const std::string target = Write("model.json", "old model");
  std::string failure;
  if (::geteuid() == 0) {
    // nobody may write the file, but not create files in the folder.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    failure = FailureAsNobody([&] { WriteModelFile(target, "new model"); });
  } else {
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    failure = Failure([&] { WriteModelFile(target, "new model"); });
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  }
  EXPECT_EQ(failure, "Failed to dump: Unable to create temporary file: Permission denied");
  EXPECT_EQ(ReadFile(target), "old model");
  EXPECT_EQ(Names(), std::vector<std::string>{"model.json"});

  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  // nobody may write root's file and create files beside it, but cannot
  // give the new file root as its owner.
  ASSERT_EQ(::chown(target.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  EXPECT_EQ(FailureAsNobody([&] { WriteModelFile(target, "new model"); }),
            "Failed to dump: Unable to keep the file's owner: Operation not permitted");
  EXPECT_EQ(ReadFile(target), "old model");
  EXPECT_EQ(Names(), std::vector<std::string>{"model.json"});
}

}  // namespace
}  // namespace lumo::typing::text
