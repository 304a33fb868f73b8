#include "runtime/engine.h"

#include "controller/controller.h"
#include "inbound/inbound_server.h"
#include "route/maxmind_country_lookup.h"
#include "runtime/descriptor_limit.h"

#include <boost/asio/co_spawn.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvan::engine {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::optional<tcp::endpoint> loopbackEndpoint(const std::string& host, std::uint16_t port) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec || !address.is_loopback()) return std::nullopt;
  return tcp::endpoint(address, port);
}

// "127.0.0.1:9090" or "[::1]:9090".
std::optional<tcp::endpoint> parseControllerAddress(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9' || port > 65535) return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return loopbackEndpoint(host, static_cast<std::uint16_t>(port));
}

std::string formatEndpoint(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace

// The limit is raised before anything opens a descriptor, and the proxy's session cap sized
// from what the system granted.
Engine::Engine() : proxySessions_(sessionCapFor(raiseDescriptorLimit())) {}

Engine::~Engine() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
  std::lock_guard lock(mutex_);
  controller_.reset();
  inbound_.reset();
}

void Engine::startThreads() {
  if (!threads_.empty()) return;
  work_.emplace(io_.get_executor());
  asio::co_spawn(io_, meter_.run(state_.connections().totals()), countFaults(state_.faults()));
  const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { io_.run(); });
}

void Engine::setHomeDir(std::string directory) {
  std::lock_guard lock(mutex_);
  homeDir_ = std::move(directory);
}

bool Engine::loadConfigFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  if (!file && !file.eof()) return false;
  return apply(text.str(), false).ok;
}

ApplyResult Engine::applyConfigText(std::string_view text, bool validateOnly) {
  return apply(text, validateOnly);
}

ApplyResult Engine::apply(std::string_view text, bool validateOnly) {
  ParseResult parsed = parseConfig(text);
  if (!parsed.config) return {false, parsed.error};
  Config& config = *parsed.config;
  auto endpoint = loopbackEndpoint(config.inbound.listen, config.inbound.mixedPort);
  if (!endpoint) {
    // The proxy port must never be reachable from other machines.
    return {false, "inbound listen address must be a loopback address, got '" +
                       config.inbound.listen + "'"};
  }
  if (validateOnly) return {true, {}};

  std::lock_guard lock(mutex_);
  std::shared_ptr<const CountryLookup> countries;
  if (!homeDir_.empty()) {
    const auto path = std::filesystem::path(homeDir_) / "Country.mmdb";
    std::error_code exists;
    if (std::filesystem::exists(path, exists)) {
      std::string ignored;
      countries = MaxmindCountryLookup::open(path.string(), &ignored);
    }
  }
  auto previous = state_.active();
  auto next =
      std::make_shared<const ActiveConfig>(std::move(config), std::move(countries), previous.get());

  std::unique_ptr<InboundServer> replacement;
  if (serviceStarted_ && (!inbound_ || inbound_->endpoint() != *endpoint)) {
    boost::system::error_code ec;
    replacement = InboundServer::bind(io_, *endpoint, state_, proxySessions_, ec);
    if (!replacement) {
      return {false, "cannot listen on " + formatEndpoint(*endpoint) + ": " + ec.message()};
    }
  }
  state_.setActive(std::move(next));
  if (replacement) {
    inbound_ = std::move(replacement);
    inbound_->start();
  }
  return {true, {}};
}

std::string Engine::startController(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (controller_) return controllerAddress_;
  auto endpoint = parseControllerAddress(address);
  if (!endpoint) return {};
  boost::system::error_code ec;
  auto controller = Controller::bind(io_, *endpoint, *this, ec);
  if (!controller) return {};
  controller_ = std::move(controller);
  controllerAddress_ = formatEndpoint(controller_->endpoint());
  startThreads();
  controller_->start();
  return controllerAddress_;
}

bool Engine::startService() {
  std::lock_guard lock(mutex_);
  if (serviceStarted_) return inbound_ != nullptr;
  auto active = state_.active();
  if (!active) return false;
  const auto& inbound = active->config().inbound;
  auto endpoint = loopbackEndpoint(inbound.listen, inbound.mixedPort);
  if (!endpoint) return false;
  boost::system::error_code ec;
  inbound_ = InboundServer::bind(io_, *endpoint, state_, proxySessions_, ec);
  if (!inbound_) return false;
  serviceStarted_ = true;
  startThreads();
  inbound_->start();
  return true;
}

}  // namespace orvan::engine
