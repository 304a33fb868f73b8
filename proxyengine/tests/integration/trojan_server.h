// Debian's trojan server as a peer on loopback, with a certificate from a CA of the
// test's own: shared by every test that needs a trojan server.
#pragma once

#include "peer_process.h"

#include <filesystem>
#include <memory>
#include <string>

namespace orvan::test {

inline constexpr const char* kServerName = "trojan.orvan.test";
inline constexpr const char* kPassword = "pw";

// A CA and a certificate it signed for kServerName (and only that name), in a directory
// of their own that goes with the object.
class TestPki {
 public:
  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  bool ok() const { return ok_; }
  std::string file(const char* name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

// Unauthenticated traffic goes on to `fallbackPort`, as a trojan server hides behind a web
// site; log level 0 logs every request with its target.
std::unique_ptr<PeerProcess> startTrojan(const TestPki& pki, unsigned short fallbackPort);

}  // namespace orvan::test
