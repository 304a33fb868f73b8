/*
 * Builds a throwaway network namespace reached over a veth pair, runs shell commands inside it and
 * removes it all again. The constructor creates everything with `ip` commands and records in
 * available_ whether every step worked. start launches programs in the background with their
 * output in the temporary directory, waitForPort polls from this side until one listens, and the
 * destructor kills what runs inside before deleting the namespace and its files.
 */
#include "far_side.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvan::test {

namespace {

// Runs through /bin/sh, so commands may use loops and redirection; only a zero status counts as
// success.
int shell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

FarSide::FarSide(const std::vector<std::string>& hostNames) {
  if (::geteuid() != 0) return;
  // Names and a subnet of this process's own, so parallel tests never meet.
  const int id = static_cast<int>(::getpid() % 200) + 20;
  namespace_ = "orvan-far-" + std::to_string(::getpid());
  nearLink_ = "ovn" + std::to_string(::getpid() % 100000) + "n";
  const std::string farLink = "ovn" + std::to_string(::getpid() % 100000) + "f";
  const std::string subnet = "10.77." + std::to_string(id) + ".";
  farAddress_ = subnet + "2";

  std::string pattern = (std::filesystem::temp_directory_path() / "orvan-far-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return;
  directory_ = pattern;

  // ip netns exec mounts files from /etc/netns/<name>/ over /etc, so only programs inside the
  // namespace see this hosts file.
  std::filesystem::create_directories("/etc/netns/" + namespace_);
  std::ofstream hosts("/etc/netns/" + namespace_ + "/hosts");
  hosts << "127.0.0.1 localhost\n";
  for (const auto& name : hostNames) hosts << farAddress_ << " " << name << "\n";
  hosts.close();

  const std::string ns = namespace_;
  // The && chain stops at the first failing command and leaves available_ false; the destructor
  // still removes what was made.
  available_ =
      shell("ip netns add " + ns) == 0 &&
      shell("ip link add " + nearLink_ + " type veth peer name " + farLink) == 0 &&
      shell("ip link set " + farLink + " netns " + ns) == 0 &&
      shell("ip addr add " + subnet + "1/24 dev " + nearLink_) == 0 &&
      shell("ip link set " + nearLink_ + " up") == 0 &&
      shell("ip netns exec " + ns + " ip addr add " + farAddress_ + "/24 dev " + farLink) == 0 &&
      shell("ip netns exec " + ns + " ip link set " + farLink + " up") == 0 &&
      shell("ip netns exec " + ns + " ip link set lo up") == 0;
}

FarSide::~FarSide() {
  if (namespace_.empty()) return;
  // A plain kill first, then after 200 ms a forced kill for anything still running, so the
  // namespace is empty before deletion.
  shell("for pid in $(ip netns pids " + namespace_ + " 2>/dev/null); do kill $pid; done");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  shell("for pid in $(ip netns pids " + namespace_ + " 2>/dev/null); do kill -9 $pid; done");
  shell("ip link del " + nearLink_ + " 2>/dev/null");
  shell("ip netns del " + namespace_ + " 2>/dev/null");
  std::error_code ignored;
  std::filesystem::remove_all("/etc/netns/" + namespace_, ignored);
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

void FarSide::start(const std::string& name, const std::string& commandLine) {
  const std::string logPath = directory_ + "/" + name + ".log";
  // The trailing & returns at once; commandLine sits inside single quotes, so it must not contain
  // one.
  shell("cd " + directory_ + " && ip netns exec " + namespace_ + " sh -c '" + commandLine + "' > " +
        logPath + " 2>&1 &");
}

bool FarSide::waitForPort(unsigned short port) const {
  // At most 100 tries 50 ms apart, about five seconds, with a fresh socket each try.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, farAddress_.c_str(), &addr.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string FarSide::log(const std::string& name) const {
  std::ifstream file(directory_ + "/" + name + ".log");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace orvan::test
