// orvan-demo-backend --data DIR [--listen 127.0.0.1:PORT]... [--config FILE]
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvan::demo {

struct Options {
  std::filesystem::path dataDir;
  std::vector<boost::asio::ip::tcp::endpoint> listen;  // loopback only
  std::optional<std::filesystem::path> configFile;
};

struct CommandLine {
  std::optional<Options> options;  // nothing: see `error`, or help was asked for
  std::string error;
  bool help = false;
};

inline constexpr const char* kUsage =
    "usage: orvan-demo-backend --data DIR [--listen 127.0.0.1:PORT]... [--config FILE]\n"
    "  --data DIR      accounts, local CA, server certificate and admin token (made if missing)\n"
    "  --listen ADDR   loopback address and port (0 picks a free one); repeat for several\n"
    "                  listeners sharing the accounts; default 127.0.0.1:8443\n"
    "  --config FILE   JSON configuration (areas, services, templates, notice, accounts, ...)\n";

// `arguments` without the program name.
CommandLine parseCommandLine(std::span<char* const> arguments);

}  // namespace orvan::demo
