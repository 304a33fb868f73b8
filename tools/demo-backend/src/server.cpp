/*
 * Builds the backend from the options, in this order: data folder, TLS context, shared state, then
 * a listener and an Instance for each endpoint. start hands every listener its own Instance.
 */
#include "server.h"

#include "certificates.h"
#include "data_dir.h"

namespace orvan::demo {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string urlOf(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return "https://" + host + ":" + std::to_string(endpoint.port());
}

}  // namespace

// Members are built in declaration order, so dataDir_ exists before tls_ and state_ use it.
Server::Server(asio::io_context& io, const Options& options)
    : dataDir_(prepareDataDir(options.dataDir)),
      tls_(makeTlsContext(ensureCertificates(dataDir_))),
      state_(options.configFile ? loadConfigFile(*options.configFile) : defaultConfig(),
             AccountStore(dataDir_ / "state.json"), ensureAdminToken(dataDir_)) {
  for (const auto& endpoint : options.listen) {
    // Port 0 is only known once bound, and the instance hands out its own address.
    listeners_.push_back(std::make_unique<TlsListener>(io, endpoint, tls_));
    urls_.push_back(urlOf(listeners_.back()->endpoint()));
    // The three vectors grow together, so index i names one listener, its URL and its Instance.
    instances_.push_back(std::make_unique<Instance>(state_, urls_.back()));
  }
}

void Server::start() {
  // Each Instance is owned by the Server, which keeps it alive for as long as its listener's
  // connections may use it.
  for (std::size_t i = 0; i < listeners_.size(); ++i) listeners_[i]->start(*instances_[i]);
}

}  // namespace orvan::demo
