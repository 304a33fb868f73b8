#include "privileges.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Capabilities by the kernel's own interface: libcap would be one more library in the
// privileged program for three calls.
bool setCapabilities(std::uint32_t mask) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  data[0].effective = mask;
  data[0].permitted = mask;
  return ::syscall(SYS_capset, &header, data) == 0;
}

void closeAllButStandard() {
  if (::close_range(3, ~0U, 0) == 0) {
    return;
  }
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int descriptor = 3; descriptor < (limit > 0 ? limit : 1024); ++descriptor) {
    ::close(descriptor);
  }
}

void openStandardIfClosed() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
      // Opened in order, so the lowest free number is this one.
      ::open("/dev/null", O_RDWR);
    }
  }
}

long parseUid(const char* text) {
  if (text == nullptr) {
    return -1;
  }
  const std::string_view digits(text);
  long uid = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || uid < 0) {
    return -2;  // set, but not a user id: refused later
  }
  return uid;
}

}  // namespace

long resetInheritance() {
  closeAllButStandard();
  openStandardIfClosed();
  const long caller = parseUid(std::getenv("PKEXEC_UID"));
  ::clearenv();
  ::umask(077);
  [[maybe_unused]] const int changed = ::chdir("/");
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return caller;
}

std::string refusalOfCaller(long callerUid) {
  if (::geteuid() != 0) {
    return "not running as root";
  }
  if (callerUid == -2) {
    return "PKEXEC_UID is not a user id";
  }
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISSOCK(status.st_mode)) {
    return "standard input is not a socket";
  }
  int domain = 0;
  int type = 0;
  socklen_t length = sizeof domain;
  if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 ||
      domain != AF_UNIX) {
    return "standard input is not a local socket";
  }
  length = sizeof type;
  if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
      type != SOCK_SEQPACKET) {
    return "standard input is not a SOCK_SEQPACKET socket";
  }
  // A socket pair carries the credentials of the process that made it: it must be the
  // process that started us (pkexec replaces itself with the helper, so that is the
  // client), so a descriptor passed on by anyone else is not taken.
  ucred peer{};
  length = sizeof peer;
  if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    return "no credentials on the socket";
  }
  if (peer.pid != ::getppid()) {
    return "the socket was not made by the parent process";
  }
  const long expectedUid = callerUid >= 0 ? callerUid : 0;
  if (static_cast<long>(peer.uid) != expectedUid) {
    return callerUid >= 0 ? "the socket's user is not pkexec's caller"
                          : "started without pkexec by a user other than root";
  }
  return {};
}

void keepOnlyNetworkAdmin() {
  for (int capability = 0; capability <= 63; ++capability) {
    if (capability != CAP_NET_ADMIN && ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 &&
        errno == EINVAL) {
      break;  // past the kernel's last capability
    }
  }
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  if (!setCapabilities(1U << CAP_NET_ADMIN)) {
    // Staying with more than needed is not an option for the one privileged program.
    std::abort();
  }
}

void dropAllCapabilities() {
  if (!setCapabilities(0)) {
    std::abort();
  }
}
