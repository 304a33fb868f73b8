// Small blocking HTTP helpers for talking to the controller and through the proxy port.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace orvan::test {

struct HttpReply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};

// One request on a fresh connection to host:port; `rawHost` overrides the Host field
// ("" sends none), `extraHeaders` is inserted verbatim ("Name: value\r\n" lines). The
// reply may keep silent for `patienceMs` at a time.
HttpReply httpRequest(const std::string& hostPort, const std::string& method,
                      const std::string& target, const std::string& body = {},
                      std::optional<std::string> rawHost = std::nullopt,
                      const std::string& extraHeaders = {}, int patienceMs = 10000);

// The whole reply bytes of a raw request written to host:port (connection closed by the
// server or after `timeoutMs`).
std::string rawExchange(const std::string& hostPort, const std::string& bytes,
                        int timeoutMs = 3000);

// The same, but the sending side is shut down once `bytes` are written, as a scripted
// client (`nc -N`) does, and the reply is read while the peer keeps sending (bounded by
// `timeoutMs` of silence).
std::string halfClosedExchange(const std::string& hostPort, const std::string& bytes,
                               int timeoutMs = 5000);

// Runs a command and returns its standard output; `status` receives the exit status.
std::string run(const std::string& command, int* status = nullptr);

}  // namespace orvan::test
