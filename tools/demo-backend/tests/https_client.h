// One HTTPS exchange with a backend on 127.0.0.1, verifying its certificate against the
// backend's own CA for the address 127.0.0.1, as the client does with ORVAN_EXTRA_CA_FILE.
#pragma once

#include <boost/beast/http/verb.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvan::demo::test {

struct Reply {
  bool answered = false;  // false: the connection ended without an answer
  unsigned status = 0;
  std::string contentType;
  std::string body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Throws when TLS cannot be set up (an unverified certificate included).
Reply httpsExchange(unsigned short port, const std::filesystem::path& caFile,
                    boost::beast::http::verb method, const std::string& target,
                    const std::string& body, const Headers& headers);

}  // namespace orvan::demo::test
