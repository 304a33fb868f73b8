// The engine inside its host process: its threads, the active configuration, the proxy
// listener and the controller. The C interface drives one of these.
#pragma once

#include "controller/controller_secret.h"
#include "relay/session_slots.h"
#include "runtime/service_state.h"
#include "runtime/traffic_meter.h"

#include "runtime/controller_thread.h"
#include "runtime/io_threads.h"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
  // address when one is already running. The text is the engine's and, once set, never
  // changes: the C interface hands out a pointer into it.
  const std::string& startController(const std::string& address);
  bool startService();

  // Checks a configuration text and, unless only asked to validate, makes it the active
  // one. A refused text leaves the running configuration untouched.
  ApplyResult applyConfigText(std::string_view text, bool validateOnly);
  // The same, with the checking and compiling (the long part, for a large rule list) done
  // on a worker thread: the caller's thread (the controller's) goes on answering meanwhile.
  boost::asio::awaitable<ApplyResult> applyConfigTextOnWorker(std::string text, bool validateOnly);
  // Selects `member` in `group` of the active configuration; a configuration being swapped
  // in at the same moment takes the choice over.
  SelectOutcome select(const std::string& group, const std::string& member);

  // The digest of the secret that locks the controller: set by the first configuration
  // that names one and kept until another names a different one, so a configuration pushed
  // without it cannot open the controller again. None: the controller is open.
  std::optional<SecretDigest> controllerSecret();

  std::shared_ptr<const ActiveConfig> active() const { return state_.active(); }
  ServiceState& state() { return state_; }
  const TrafficMeter& traffic() const { return meter_; }
  // Where the controller's calls run: a thread of its own, none of the sessions'.
  boost::asio::any_io_executor controllerExecutor() {
    return controllerThread_.context().get_executor();
  }

 private:
  // A checked configuration, ready to be swapped in.
  struct Prepared {
    ApplyResult result;
    std::shared_ptr<ActiveConfig> next;  // null when refused or only validated
    boost::asio::ip::tcp::endpoint endpoint;
    std::uint64_t ticket = 0;
  };
  Prepared prepare(std::string_view text, bool validateOnly, std::uint64_t ticket);
  // prepare() as a coroutine, to be spawned on the worker.
  boost::asio::awaitable<Prepared> prepareAsTask(std::string text, bool validateOnly,
                                                 std::uint64_t ticket);
  // `retired` receives the configuration that is no longer needed: the one replaced, or
  // this one when it is not taken.
  ApplyResult commit(Prepared prepared, std::shared_ptr<const ActiveConfig>& retired);
  void startThreads();

  // Declared first so it outlives the io_contexts: coroutine frames destroyed with them
  // still touch the connection table and give their buffers back.
  ServiceState state_;
  TrafficMeter meter_;
  SessionSlots proxySessions_;
  IoThreads threads_;
  ControllerThread controllerThread_;

  std::mutex mutex_;  // guards everything below
  std::string homeDir_;
  bool serviceStarted_ = false;
  bool threadsStarted_ = false;
  std::unique_ptr<InboundServer> inbound_;
  std::unique_ptr<Controller> controller_;
  std::string controllerAddress_;
  std::optional<SecretDigest> controllerSecret_;
  // Configurations are committed in the order they arrived; one prepared earlier but
  // finished later is not swapped over a newer one.
  std::atomic<std::uint64_t> nextTicket_{1};
  std::uint64_t committedTicket_ = 0;

  // Last, so it is joined first: a configuration being prepared refers to the rest.
  boost::asio::thread_pool configWorker_{1};
};

}  // namespace orvan::engine
