#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class WakeSignal;

// Keeps acceleration usable across sleep and changes of network. After a wake from sleep,
// or a change of the network's reachability or medium, while the system proxy points at
// the engine: the engine closes every tunnel, so applications reconnect at once instead of
// waiting on sockets whose far end is long gone, and forgets its upstream servers'
// addresses and TLS sessions; then it must still answer. An engine that does not is given
// up: the user's proxy settings are put back, the state goes to disconnected, and a toast
// says why.
//
// Announcements that come close together (a wake brings the network back in several steps)
// are taken as one: the reaction runs once they have been quiet for settleTime. While there
// is no network at all nothing runs; its return is announced too, and that is when the
// reaction runs.
class NetworkWatch : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds settleTime{1500};

  // Listens for as long as it lives.
  explicit NetworkWatch(QObject* parent = nullptr);
  ~NetworkWatch() override;

  // Whether the wake from sleep is heard (the network's changes may be heard without it).
  [[nodiscard]] bool hearsWake() const;

 private:
  void noteChange();
  void settled();

  WakeSignal* wake_;  // a child
  QTimer settle_;
  // Whether the latest announcement said there is no network at all. Only what was
  // announced counts: a monitor that never announces (GLib's view of the routes, where
  // NetworkManager does not run) may have read its only value before the machine had a
  // route, and would hold every reaction back for good.
  bool offline_ = false;
  bool reacting_ = false;
  bool changedMeanwhile_ = false;
};
