// Every session of the proxy port from the moment it is accepted, whatever it is doing:
// reading its client's handshake, resolving, dialing or relaying. Closing all of them is
// how a new configuration takes over at once: none goes on to dial with the old one.
// (The connection table lists only sessions that have a route.)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace orvan::engine {

class SessionRegistry {
 public:
  // Removes its session from the registry when destroyed.
  class Registration {
   public:
    Registration(SessionRegistry& registry, std::uint64_t id) : registry_(&registry), id_(id) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { registry_->remove(id_); }

   private:
    SessionRegistry* registry_;
    std::uint64_t id_;
  };

  // `closer` ends the session from any thread (it posts to the session's own thread).
  [[nodiscard]] Registration add(std::function<void()> closer);
  // Asks every session to close; returns the highest id asked, 0 when there was none.
  std::uint64_t closeAll();
  // True while a session with an id up to `id` is still registered.
  bool anyAtOrBelow(std::uint64_t id) const;

 private:
  void remove(std::uint64_t id);

  mutable std::mutex mutex_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::function<void()>> closers_;
};

}  // namespace orvan::engine
