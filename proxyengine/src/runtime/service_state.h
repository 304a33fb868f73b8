// What every session of the proxy service shares: the active configuration (swapped whole
// by the controller), the sessions, the connection table, the relay buffers and the count
// of faults.
#pragma once

#include "relay/buffer_pool.h"
#include "relay/connection_table.h"
#include "relay/session_registry.h"
#include "relay/session_slots.h"
#include "runtime/active_config.h"
#include "runtime/fault_count.h"
#include "runtime/name_resolver.h"

#include <memory>
#include <mutex>

namespace orvan::engine {

class ServiceState {
 public:
  std::shared_ptr<const ActiveConfig> active() const {
    std::lock_guard lock(mutex_);
    return active_;
  }
  void setActive(std::shared_ptr<const ActiveConfig> active) {
    std::lock_guard lock(mutex_);
    active_ = std::move(active);
  }

  ConnectionTable& connections() { return connections_; }
  SessionRegistry& sessions() { return sessions_; }
  BufferPool& buffers() { return buffers_; }
  FaultCount& faults() { return faults_; }
  NameResolver& resolver() { return resolver_; }
  // Held by every UDP association while it lives, beside the session slot of its control
  // connection: an association costs descriptors of its own (its relay socket and one per
  // outbound it uses).
  SessionSlots& udpAssociations() { return udpAssociations_; }
  static constexpr std::size_t kMaxUdpAssociations = 256;

  // What the engine remembers of its upstream servers belongs to the network it learnt
  // it on. After a change (a wake from sleep, another network) a kept address may lead
  // nowhere and a kept TLS session only to a refused resumption on another machine behind
  // the same name: the next tunnel to each server looks it up again and makes a full
  // handshake. Tunnels of a retired configuration keep theirs; no new tunnel uses them.
  void forgetUpstreamCaches() {
    resolver_.forgetServers();
    if (auto current = active()) current->forgetUpstreamSessions();
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ActiveConfig> active_;
  ConnectionTable connections_;
  SessionRegistry sessions_;
  BufferPool buffers_;
  FaultCount faults_;
  NameResolver resolver_;
  SessionSlots udpAssociations_{kMaxUdpAssociations};
};

}  // namespace orvan::engine
