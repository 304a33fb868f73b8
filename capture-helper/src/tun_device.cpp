#include "tun_device.h"

#include "capture_protocol.h"
#include "helper_failure.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

TunDevice::TunDevice(const char* pattern)
    : descriptor_(::open("/dev/net/tun", O_RDWR | O_CLOEXEC)) {
  if (descriptor_ < 0) {
    throw HelperFailure(capture_protocol::errorDevice, systemError("/dev/net/tun", errno));
  }
  ifreq request{};
  std::strncpy(request.ifr_name, pattern, IFNAMSIZ - 1);
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (::ioctl(descriptor_, TUNSETIFF, &request) != 0) {
    const int error = errno;
    ::close(descriptor_);
    throw HelperFailure(capture_protocol::errorDevice, systemError("TUNSETIFF", error));
  }
  name_.assign(request.ifr_name, ::strnlen(request.ifr_name, IFNAMSIZ));
  index_ = static_cast<int>(::if_nametoindex(name_.c_str()));
  if (index_ == 0) {
    const int error = errno;
    ::close(descriptor_);
    throw HelperFailure(capture_protocol::errorDevice, systemError("index of " + name_, error));
  }
}

TunDevice::~TunDevice() { ::close(descriptor_); }
