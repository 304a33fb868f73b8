#include "state/network_watch.h"

#include "app/app_error.h"
#include "engine/engine_center.h"
#include "platform/wake_signal.h"
#include "state/global.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QNetworkInformation>
#include <QPointer>

#include <utility>

namespace {

// The connection that was open when the reaction began, for as long as it stays open: the
// user may switch off and on again while the engine is asked, which takes up to the
// controller's time limits for each question.
class ConnectionWatched {
 public:
  ConnectionWatched() : opening_(EngineCenter::openings) {}
  [[nodiscard]] bool stillOpen() const {
    return EngineCenter::proxyOpen && EngineCenter::openings == opening_;
  }
  [[nodiscard]] bool replaced() const { return EngineCenter::openings != opening_; }

 private:
  quint64 opening_;
};

enum class EngineRefresh { answered, silent, connectionGone };

// Every tunnel closed, the upstream caches dropped and a greeting answered; silent when any
// of it went unanswered. The connection is looked at again after every answer.
QCoro::Task<EngineRefresh> refreshEngine(ConnectionWatched connection) {
  try {
    Request& engine = EngineCenter::request();
    co_await engine.closeAllConnections();
    if (!connection.stillOpen()) {
      co_return EngineRefresh::connectionGone;
    }
    co_await engine.forgetUpstreamCaches();
    if (!connection.stillOpen()) {
      co_return EngineRefresh::connectionGone;
    }
    const Request::Response greeting = co_await engine.hello();
    if (!connection.stillOpen()) {
      co_return EngineRefresh::connectionGone;
    }
    co_return greeting.status == 200 ? EngineRefresh::answered : EngineRefresh::silent;
  } catch (const AppError&) {  // refused, silent or cut off: not answered
  }
  co_return connection.stillOpen() ? EngineRefresh::silent : EngineRefresh::connectionGone;
}

// The user's own proxy settings back in place. The engine's connections are not asked to
// close again: it does not answer, and asking would only wait out another time limit.
QCoro::Task<> putUserSettingsBack() { co_await EngineCenter::closeProxy(true); }

QString engineLostText() {
  return QCoreApplication::translate(
      "NetworkWatch",
      "The engine stopped answering after the network changed: acceleration is off and the "
      "proxy settings are restored. Please restart the app.");
}

QCoro::Task<> recoverConnection() {
  // Nothing of the user's traffic goes through the engine otherwise.
  if (!EngineCenter::proxyOpen) {
    co_return;
  }
  const ConnectionWatched connection;
  // The user may have switched off meanwhile (the settings are back already) and on again
  // (a connection this reaction knows nothing about).
  if (co_await refreshEngine(connection) != EngineRefresh::silent) {
    co_return;
  }
  QString message = engineLostText();
  try {
    co_await putUserSettingsBack();
  } catch (const AppError& error) {
    // The system still points at the engine: the setter's reason is what the user needs.
    EngineCenter::proxyOpen = false;
    message = error.text();
  }
  if (connection.replaced()) {
    co_return;
  }
  Global::checkVPNState(VpnState::disconnected);
  Global::showToast(message);
}

}  // namespace

NetworkWatch::NetworkWatch(QObject* parent) : QObject(parent), wake_(new WakeSignal(this)) {
  settle_.setSingleShot(true);
  settle_.setInterval(settleTime);
  connect(&settle_, &QTimer::timeout, this, &NetworkWatch::settled);
  connect(wake_, &WakeSignal::woke, this, &NetworkWatch::noteChange);
  // NetworkManager where it runs (on macOS the system's own monitor); otherwise GLib's,
  // which tells reachability only, and announces a change only where it hears of it from
  // NetworkManager itself. The wake is heard either way.
  if (QNetworkInformation::loadDefaultBackend() ||
      QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
    const QNetworkInformation* information = QNetworkInformation::instance();
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
              offline_ = reachability == QNetworkInformation::Reachability::Disconnected;
              noteChange();
            });
    connect(information, &QNetworkInformation::transportMediumChanged, this,
            &NetworkWatch::noteChange);
  }
}

NetworkWatch::~NetworkWatch() = default;

bool NetworkWatch::hearsWake() const { return wake_->listening(); }

void NetworkWatch::noteChange() { settle_.start(); }

void NetworkWatch::settled() {
  if (reacting_) {
    changedMeanwhile_ = true;
    return;
  }
  if (offline_) {
    return;
  }
  reacting_ = true;
  [[maybe_unused]] auto running = [](QPointer<NetworkWatch> self) -> QCoro::Task<> {
    co_await recoverConnection();
    if (self) {
      self->reacting_ = false;
      if (std::exchange(self->changedMeanwhile_, false)) {
        self->settle_.start();
      }
    }
  }(this);
}
