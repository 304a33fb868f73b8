/*
 * Manages the data folder: creating it, replacing files through a temporary file and a rename,
 * reading whole files and keeping the admin token. writeFileAtomically and readFile are the shared
 * pair, and ensureAdminToken reads with one and writes with the other.
 */
#include "data_dir.h"

#include "crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace orvan::demo {

namespace {

// errno must still hold the error of the call that failed, so fail is called directly after it.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file) {
  throw std::system_error(errno, std::generic_category(), what + " " + file.string());
}

// Closes the descriptor when the write is left early.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Handing the descriptor out lets close be checked for an error without the destructor closing
  // it a second time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

std::filesystem::path prepareDataDir(const std::filesystem::path& dir) {
  if (dir.empty()) throw std::invalid_argument("the data folder is not named");
  if (!std::filesystem::exists(dir)) {
    std::filesystem::create_directories(dir);
    // Only a folder made here is set to owner-only. An existing folder keeps its permissions, and
    // parents made by create_directories keep the default ones.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  }
  if (!std::filesystem::is_directory(dir))
    throw std::invalid_argument(dir.string() + " is not a folder");
  return dir;
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view content, mode_t mode) {
  std::filesystem::path temporary = file;
  // The temporary file sits next to the target, e.g. admin-token.tmp, so the rename stays within
  // one folder.
  temporary += ".tmp";
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) fail("cannot write", temporary);
  // An older temporary file may carry wider permissions than asked for.
  if (::fchmod(fd.get(), mode) != 0) fail("cannot set the permissions of", temporary);
  // write may take only part of the buffer or be interrupted, so the loop resumes from the count
  // already written.
  for (std::size_t written = 0; written < content.size();) {
    const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot write", temporary);
    written += static_cast<std::size_t>(n);
  }
  // Flushing before the rename means the name points at the new content only once that content is
  // on disk.
  if (::fsync(fd.get()) != 0) fail("cannot flush", temporary);
  if (::close(fd.release()) != 0) fail("cannot write", temporary);
  if (::rename(temporary.c_str(), file.c_str()) != 0) fail("cannot replace", file);
}

std::optional<std::string> readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file gives "", not nothing.
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string ensureAdminToken(const std::filesystem::path& dir) {
  const auto file = dir / "admin-token";
  if (auto existing = readFile(file)) {
    std::string token = *existing;
    // Trailing newlines, carriage returns and spaces are dropped, so "abc\n" gives "abc", and a
    // file holding only such characters counts as empty.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' '))
      token.pop_back();
    // A token someone wrote there by hand is theirs to choose.
    if (!token.empty()) return token;
  }
  // 16 random bytes give a 32-digit hex token, written without a newline and readable by the owner
  // only.
  std::string token = randomHex(16);
  writeFileAtomically(file, token, 0600);
  return token;
}

}  // namespace orvan::demo
