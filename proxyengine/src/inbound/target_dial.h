// Routing a client's target and opening the upstream the route chose, with the connection
// record the controller lists for it. Every protocol of the mixed port goes through here;
// each only words the outcome in its own replies.
#pragma once

#include "inbound/session_control.h"
#include "inbound/session_executor.h"
#include "relay/connection_table.h"
#include "relay/target.h"

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

namespace orvan::engine {

enum class DialOutcome {
  Opened,
  AimsAtItself,  // the target is the mixed port itself
  Rejected,      // a rule (or the lack of a configuration) refuses it
  Failed,        // the outbound could not open it; `error` says why
};

struct DialedTarget {
  DialOutcome outcome = DialOutcome::Failed;
  boost::system::error_code error;
  std::shared_ptr<Stream> stream;
  // Listed from the moment routing has decided, so a slow dial can be seen and closed.
  std::shared_ptr<ConnectionRecord> record;
  ConnectionTable::Registration registration;
};

// Routes `target` by the configuration in force now and opens it; on success the stream
// is also the session's upstream, so closing the session closes it. `inbound` names the
// protocol in the connection listing.
boost::asio::awaitable<DialedTarget> routeAndDial(const ControlPtr& control,
                                                  const SessionContext& context,
                                                  const Target& target, std::string inbound);

}  // namespace orvan::engine
