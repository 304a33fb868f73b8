#include "state/live_refresh.h"

#include "app/app_error.h"
#include "engine/engine_center.h"
#include "state/global.h"
#include "widgets/tray_look.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QPointer>

#include <optional>

namespace {

constexpr int tickMs = 1000;
constexpr int homePage = 1;

bool windowShown() { return Global::appWindow && Global::appWindow->isVisible(); }

// The engine's figures now, or none when the controller could not tell: a figure missed
// is shown a second later, and nothing the user asked for is lost.
QCoro::Task<std::optional<EngineTraffic>> readTraffic() {
  try {
    const EngineTraffic reading = co_await EngineCenter::request().traffic();
    co_return reading;
  } catch (const AppError&) {
    co_return std::nullopt;
  }
}

QCoro::Task<> beginSessionTraffic(quint64 attempt) {
  const std::optional<EngineTraffic> reading = co_await readTraffic();
  // Unless the connection's first refresh came back sooner and began the session itself,
  // or the attempt is over and a later one began a session of its own meanwhile.
  if (reading && !Global::traffic.start && attempt == Global::connectAttempts) {
    Global::traffic.start = *reading;
  }
}

}  // namespace

LiveRefresh::LiveRefresh(QObject* parent) : QObject(parent) {
  timer_.setInterval(tickMs);
  // The engine samples its rates once a second on the dot; a coarse timer, free to fire a
  // little early or late, would now and then read one sample twice and skip the next.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { [[maybe_unused]] auto tick = refresh(); });
  if (Global::appWindow) {
    Global::appWindow->installEventFilter(this);
  }
}

void LiveRefresh::start() {
  if (Global::liveRefresh) {
    return;
  }
  auto* refresh = new LiveRefresh(QCoreApplication::instance());
  Global::liveRefresh = refresh;
  Global::connectedTimer = &refresh->timer_;
  refresh->follow();
}

void LiveRefresh::stop() {
  if (Global::liveRefresh) {
    // A reading still on its way finds it no longer the live one, and drops its answer.
    Global::liveRefresh->timer_.stop();
    Global::liveRefresh->deleteLater();
    Global::liveRefresh = nullptr;
    Global::connectedTimer = nullptr;
  }
  Global::traffic = {};
  showConnectionInTray();
}

void LiveRefresh::follow() {
  const bool seen = windowShown() || Global::trayIcon;
  if (seen && !timer_.isActive()) {
    timer_.start();
    // The figures of now, not of a second later (the window shown again, or the first).
    [[maybe_unused]] auto now = refresh();
  } else if (!seen) {
    timer_.stop();
  }
}

bool LiveRefresh::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Global::appWindow.data() &&
      (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    follow();
  }
  return QObject::eventFilter(watched, event);
}

QCoro::Task<> LiveRefresh::refresh() {
  if (reading_) {
    co_return;
  }
  reading_ = true;
  const QPointer<LiveRefresh> self(this);
  const std::optional<EngineTraffic> reading = co_await readTraffic();
  // Disconnected meanwhile: the answer belongs to a session that is over, and the clock
  // has been set back already.
  if (!self || Global::liveRefresh.data() != self.data()) {
    co_return;
  }
  self->reading_ = false;
  if (reading) {
    Global::traffic.take(*reading);
  }
  Global::connectedTime =
      Global::formatConnectedTime(Global::timeVPNStart.secsTo(QDateTime::currentDateTimeUtc()));
  // Only the home page shows the figures, and a hidden window is not rebuilt: it is shown
  // again with a refresh of its own. Either way the tray is brought up to date (setState
  // does that too).
  if (windowShown() && Global::currentState && Global::currentPage == homePage) {
    Global::setState();
  } else {
    showConnectionInTray();
  }
}

ConnectAttempt::ConnectAttempt() {
  Global::connectRequested = true;
  Global::traffic = {};
  [[maybe_unused]] auto begin = beginSessionTraffic(++Global::connectAttempts);
  // The tray and the visible page show the connect as begun.
  Global::setState();
}

ConnectAttempt::~ConnectAttempt() {
  Global::connectRequested = false;
  Global::setState();
}
