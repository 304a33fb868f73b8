// Global: the connection state machine — the toggle, the confirming check with its 3-2-1
// countdown, the start and end of the live figures, and the guard for a missing device
// identifier.
#include "app/app_error.h"
#include "backend/http_request.h"
#include "engine/engine_center.h"
#include "state/global.h"
#include "state/live_refresh.h"
#include "state/profile.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <limits>
#include <memory>

namespace {

constexpr int checkTickMs = 400;
constexpr qint64 checkGiveUpSeconds = 10;
constexpr int homePage = 1;

// Ports arrive as JSON numbers; the engine takes the low 16 bits, as the service's other
// clients do.
void narrowPort(QJsonObject& service, const QString& key) {
  const QJsonValue value = service.value(key);
  constexpr qint64 none = std::numeric_limits<qint64>::min();
  const qint64 port = value.toInteger(none);
  if (value.isDouble() && port != none) {
    service.insert(key, static_cast<qint64>(static_cast<quint16>(port & 0xFFFF)));
  }
}

// Timers belong to the application object, so a check that outlives a page keeps ticking;
// each is deleted when its work ends.
QTimer* startTimer(int intervalMs) {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(intervalMs);
  return timer;
}

void finish(QTimer* timer) {
  timer->stop();
  timer->deleteLater();
}

}  // namespace

QString Global::formatConnectedTime(qint64 elapsedSeconds) {
  const qint64 hours = elapsedSeconds / 3600;
  const qint64 minutes = (elapsedSeconds / 60) % 60;
  const qint64 seconds = elapsedSeconds % 60;
  const auto twoDigits = [](qint64 value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
  };
  return twoDigits(hours) + QLatin1Char('.') + twoDigits(minutes) + QLatin1Char('.') +
         twoDigits(seconds);
}

bool Global::verifyDeviceId() {
  if (Profile::deviceId.isEmpty() && currentState) {
    // Shown without waiting for it: the caller simply stops.
    auto* alert = new QMessageBox(QMessageBox::NoIcon, QString(), texts().getDeviceIdFailed(),
                                  QMessageBox::NoButton, currentState);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->addButton(texts().confirm(), QMessageBox::AcceptRole);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
  }
  return !Profile::deviceId.isEmpty();
}

QCoro::Task<> Global::wantProxy() {
  // A click while a connect is under way (the backend and the engine take seconds) would
  // start a second one over the first.
  if (connectRequested) {
    co_return;
  }
  if (!verifyDeviceId()) {
    co_return;
  }
  if (_vpnState == VpnState::connected) {
    co_await endConnection();
    co_return;
  }
  if (_vpnState != VpnState::disconnected) {
    co_return;
  }
  const ConnectAttempt attempt;
  if (Profile::viewName.isEmpty()) {
    if (Profile::viewList.isEmpty()) {
      showToast(texts().noValidServer());
      co_return;
    }
    const QJsonObject first = Profile::viewList.first().toObject();
    Profile::viewCode = first.value(QStringLiteral("code")).toString();
    Profile::viewName = first.value(QStringLiteral("name")).toString();
    setState();
  }
  const std::optional<BackendAnswer> answer =
      co_await HttpRequest::requestFetchService(Profile::viewName);
  if (!verifyResponse(answer)) {
    co_return;
  }
  QJsonObject service = answer->data();
  narrowPort(service, QStringLiteral("port"));
  narrowPort(service, QStringLiteral("gpt_port"));
  try {
    co_await EngineCenter::openProxy(service);
  } catch (const AppError& error) {
    // The engine refused the configuration, the system proxy could not be set, or the
    // description was incomplete: openProxy has put everything back, and the user learns
    // why the control stays off.
    showToast(error.text());
    co_return;
  }
  everConnected = true;
  checkVPNState(VpnState::connected);
}

QCoro::Task<> Global::endConnection() {
  try {
    co_await EngineCenter::closeProxy();
  } catch (const AppError& error) {
    showToast(error.text());
    co_return;
  }
  checkVPNState(VpnState::disconnected);
}

QCoro::Task<> Global::destroyProxy() {
  // Also while the check of a connect is still counting down: the system proxy already
  // points at the engine then.
  if (_vpnState == VpnState::connected || EngineCenter::proxyOpen) {
    co_await EngineCenter::closeProxy(true);
  }
}

void Global::checkVPNState(VpnState target) {
  if (target == _vpnState) {
    return;
  }
  _checkState = target;
  if (target == VpnState::connected) {
    connectCountdown = 3;
    _vpnState = VpnState::connecting;
    setState();
  }
  auto ticks = std::make_shared<int>(0);
  timeCheckStart = QDateTime::currentDateTimeUtc();
  QTimer* timer = startTimer(checkTickMs);
  checkTimer = timer;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, ticks] {
    bool resolved = false;
    if (connectCountdown == 1 && EngineCenter::proxyOpen) {
      if (_checkState == VpnState::connected) {
        doVPNConnected();
        resolved = true;
      }
    } else if (_checkState == VpnState::disconnected) {
      doVPNDisconnected();
      resolved = true;
    }
    if (resolved) {
      finish(timer);
      return;
    }
    if (timeCheckStart.secsTo(QDateTime::currentDateTimeUtc()) > checkGiveUpSeconds) {
      if (_vpnState == VpnState::connecting) {
        _vpnState = VpnState::disconnected;
        setState();
      }
      resolved = true;
    }
    if (_vpnState == VpnState::connecting) {
      ++*ticks;
      if (*ticks < 3 && connectCountdown != 3 - *ticks) {
        connectCountdown = 3 - *ticks;
        setState();
      }
    }
    if (resolved) {
      finish(timer);
    }
  });
  timer->start();
}

void Global::doVPNConnected() {
  if (_vpnState == VpnState::connected) {
    return;
  }
  _vpnState = VpnState::connected;
  if (timeVPNStart.toMSecsSinceEpoch() < 100000) {
    timeVPNStart = QDateTime::currentDateTimeUtc();
  }
  LiveRefresh::start();
  trayRebuild();
  // The visible page shows the new state now rather than at the clock's first tick.
  setState();
}

void Global::doVPNDisconnected() {
  if (_vpnState == VpnState::disconnected) {
    return;
  }
  _vpnState = VpnState::disconnected;
  timeVPNStart = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  connectedTime = QStringLiteral("00.00.00");
  Profile::viewName.clear();
  Profile::viewCode.clear();
  globalMode = false;
  LiveRefresh::stop();
  if (currentState && currentPage == homePage) {
    setState();
  }
  trayRebuild();
}
