#include "runtime/engine.h"

#include "controller/controller.h"
#include "inbound/inbound_server.h"
#include "relay/io_thread_index.h"
#include "route/maxmind_country_lookup.h"
#include "runtime/descriptor_limit.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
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

// The limit is raised before anything opens a descriptor (unless the host asked to keep
// its own), and the proxy's session cap sized from the limit in force.
Engine::Engine()
    : proxySessions_(sessionCapFor(settleDescriptorLimit(std::getenv(kKeepDescriptorLimitVariable)),
                                   ioThreadCount())) {}

Engine::~Engine() {
  threads_.stop();
  controllerThread_.stop();
  std::lock_guard lock(mutex_);
  controller_.reset();
  inbound_.reset();
}

void Engine::startThreads() {
  if (threadsStarted_) return;
  threadsStarted_ = true;
  asio::co_spawn(threads_.primary(), meter_.run(state_.connections()),
                 countFaults(state_.faults()));
  threads_.start();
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
  return applyConfigText(text.str(), false).ok;
}

ApplyResult Engine::applyConfigText(std::string_view text, bool validateOnly) {
  std::shared_ptr<const ActiveConfig> retired;
  return commit(prepare(text, validateOnly, nextTicket_++), retired);
}

asio::awaitable<ApplyResult> Engine::applyConfigTextOnWorker(std::string text, bool validateOnly) {
  const std::uint64_t ticket = nextTicket_++;
  Prepared prepared = co_await asio::co_spawn(
      configWorker_, prepareAsTask(std::move(text), validateOnly, ticket), asio::use_awaitable);
  std::shared_ptr<const ActiveConfig> retired;
  const ApplyResult result = commit(std::move(prepared), retired);
  // A retired configuration may hold a long rule list and country data, slow to free: that
  // is done on the worker, not on the controller's thread, which answers calls meanwhile.
  if (retired)
    asio::post(configWorker_, [retired = std::move(retired)]() mutable { retired.reset(); });
  co_return result;
}

asio::awaitable<Engine::Prepared> Engine::prepareAsTask(std::string text, bool validateOnly,
                                                        std::uint64_t ticket) {
  co_return prepare(text, validateOnly, ticket);
}

SelectOutcome Engine::select(const std::string& group, const std::string& member) {
  // Under the lock a swap takes: a choice lands either in the configuration that is being
  // replaced before the new one takes the choices over, or in the new one.
  std::lock_guard lock(mutex_);
  auto active = state_.active();
  if (!active) return SelectOutcome::UnknownGroup;
  return active->select(group, member);
}

Engine::Prepared Engine::prepare(std::string_view text, bool validateOnly, std::uint64_t ticket) {
  Prepared prepared;
  prepared.ticket = ticket;
  ParseResult parsed = parseConfig(text);
  if (!parsed.config) {
    prepared.result = {false, parsed.error};
    return prepared;
  }
  Config& config = *parsed.config;
  auto endpoint = loopbackEndpoint(config.inbound.listen, config.inbound.mixedPort);
  if (!endpoint) {
    // The proxy port must never be reachable from other machines.
    prepared.result = {false, "inbound listen address must be a loopback address, got '" +
                                  config.inbound.listen + "'"};
    return prepared;
  }
  prepared.result.ok = true;
  if (validateOnly) return prepared;
  prepared.endpoint = *endpoint;

  std::string home;
  {
    std::lock_guard lock(mutex_);
    home = homeDir_;
  }
  std::shared_ptr<const CountryLookup> countries;
  if (!home.empty()) {
    const auto path = std::filesystem::path(home) / "Country.mmdb";
    std::error_code exists;
    if (std::filesystem::exists(path, exists)) {
      std::string ignored;
      countries = MaxmindCountryLookup::open(path.string(), &ignored);
    }
  }
  prepared.next = std::make_shared<ActiveConfig>(std::move(config), std::move(countries));
  return prepared;
}

ApplyResult Engine::commit(Prepared prepared, std::shared_ptr<const ActiveConfig>& retired) {
  if (!prepared.next) return prepared.result;
  retired = prepared.next;
  std::lock_guard lock(mutex_);
  // A newer configuration is in place already: this one is valid, and superseded.
  if (prepared.ticket < committedTicket_) return prepared.result;

  std::unique_ptr<InboundServer> replacement;
  if (serviceStarted_ && (!inbound_ || inbound_->endpoint() != prepared.endpoint)) {
    boost::system::error_code ec;
    replacement = InboundServer::bind(threads_, prepared.endpoint, state_, proxySessions_, ec);
    if (!replacement) {
      return {false, "cannot listen on " + formatEndpoint(prepared.endpoint) + ": " + ec.message()};
    }
  }
  if (const auto& secret = prepared.next->config().secret; !secret.empty())
    controllerSecret_ = digestOfSecret(secret);
  auto previous = state_.active();
  if (previous) prepared.next->adoptSelections(*previous);
  state_.setActive(std::move(prepared.next));
  retired = std::move(previous);
  committedTicket_ = prepared.ticket;
  if (replacement) {
    inbound_ = std::move(replacement);
    inbound_->start();
  }
  return prepared.result;
}

std::optional<SecretDigest> Engine::controllerSecret() {
  std::lock_guard lock(mutex_);
  return controllerSecret_;
}

const std::string& Engine::startController(const std::string& address) {
  static const std::string kNone;
  std::lock_guard lock(mutex_);
  if (controller_) return controllerAddress_;
  auto endpoint = parseControllerAddress(address);
  if (!endpoint) return kNone;
  boost::system::error_code ec;
  auto controller = Controller::bind(controllerThread_.context(), *endpoint, *this, ec);
  if (!controller) return kNone;
  controller_ = std::move(controller);
  controllerAddress_ = formatEndpoint(controller_->endpoint());
  startThreads();
  controllerThread_.start();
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
  inbound_ = InboundServer::bind(threads_, *endpoint, state_, proxySessions_, ec);
  if (!inbound_) return false;
  serviceStarted_ = true;
  startThreads();
  inbound_->start();
  return true;
}

}  // namespace orvan::engine
