/*
 * Reads a whole regular file into memory under a size limit and replaces a file through a
 * temporary one. Both functions work on raw descriptors and report failures through fail(), which
 * turns an errno value into a filesystem_error with the path.
 */
#include "wqb_reader/file_readers/protocol/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace wqb::protocol {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

std::string read_file_text(const std::filesystem::path& path, const std::string& what) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fail("Cannot open " + what, path, errno);
  // Closes the descriptor on each way out, including the exceptions thrown by fail().
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // The checks use the open descriptor and not the path, so they describe the very file that is
  // read below.
  if (::fstat(fd, &info) != 0) fail("Cannot read " + what, path, errno);
  if (S_ISDIR(info.st_mode)) fail("Cannot read " + what + ", it is a folder", path, EISDIR);
  if (!S_ISREG(info.st_mode)) fail("Cannot read " + what + ", it is not a regular file", path, EINVAL);
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileTextSize) {
    fail("Cannot read " + what + ", it is larger than " + std::to_string(kMaxFileTextSize) + " bytes", path, EFBIG);
  }
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Cannot read " + what, path, errno);
    if (n == 0) return content;
    // A file that grows while it is read is held to the same bound.
    if (content.size() + static_cast<std::size_t>(n) > kMaxFileTextSize) {
      fail("Cannot read " + what + ", it is larger than " + std::to_string(kMaxFileTextSize) + " bytes", path, EFBIG);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

void replace_file(const std::filesystem::path& path, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  // The process id and the counter keep names apart between processes and between calls: "a.gex"
  // may become "a.gex.tmp1234_0". Staying in the same folder matters because rename does not work
  // across file systems.
  temp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  // O_EXCL makes this fail when the name is taken instead of writing into a file that is already
  // there.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail("Cannot create the file", temp, errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since close and unlink may change errno.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      fail("Cannot write the file", temp, error);
    }
    written += static_cast<std::size_t>(n);
  }
  // The descriptor is closed whether or not the sync succeeds.
  int error = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    fail("Cannot write the file", temp, error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    fail("Cannot replace the file", path, error);
  }
}

}  // namespace wqb::protocol
