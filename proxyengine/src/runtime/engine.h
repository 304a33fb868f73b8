// The engine inside its host process: its threads, the active configuration, the proxy
// listener and the controller. The C interface drives one of these.
#pragma once

#include "relay/session_slots.h"
#include "runtime/service_state.h"
#include "runtime/traffic_meter.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvan::engine {

class InboundServer;
class Controller;

struct ApplyResult {
  bool ok = false;
  std::string message;  // why the configuration was refused
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void setHomeDir(std::string directory);
  // Reads, checks and takes a configuration file; applied at once when serving.
  bool loadConfigFile(const std::string& path);
  // "" when the address is not loopback or cannot be bound; the running controller's
  // address when one is already running.
  std::string startController(const std::string& address);
  bool startService();

  // Checks a configuration text and, unless only asked to validate, makes it the active
  // one. A refused text leaves the running configuration untouched.
  ApplyResult applyConfigText(std::string_view text, bool validateOnly);

  std::shared_ptr<const ActiveConfig> active() const { return state_.active(); }
  ServiceState& state() { return state_; }
  const TrafficMeter& traffic() const { return meter_; }

 private:
  ApplyResult apply(std::string_view text, bool validateOnly);
  void startThreads();

  // Declared first so it outlives the io_context: coroutine frames destroyed with the
  // io_context still touch the connection table.
  ServiceState state_;
  TrafficMeter meter_;
  SessionSlots proxySessions_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;  // guards everything below
  std::string homeDir_;
  bool serviceStarted_ = false;
  std::unique_ptr<InboundServer> inbound_;
  std::unique_ptr<Controller> controller_;
  std::string controllerAddress_;
};

}  // namespace orvan::engine
