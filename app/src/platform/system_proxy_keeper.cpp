#include "platform/system_proxy_keeper.h"

#include "platform/proxy_record.h"

#include <QDir>
#include <QFileInfo>
#include <QtDebug>

#include <optional>
#include <utility>

QString findProxyGuardProgram(const QString& programDir) {
  const QDir program(programDir);
  for (const QString& place :
       {program.filePath(QStringLiteral("orvan-proxy-guard")),
        QDir::cleanPath(program.filePath(QStringLiteral("../lib/orvan/orvan-proxy-guard")))}) {
    if (QFileInfo(place).isExecutable()) {
      return place;
    }
  }
  return {};
}

SystemProxyKeeper::SystemProxyKeeper(SystemProxy& setter, QString host, quint16 port,
                                     QString recordPath, QString guardProgram)
    : setter_(setter),
      host_(std::move(host)),
      port_(port),
      recordPath_(std::move(recordPath)),
      guardProgram_(std::move(guardProgram)) {}

// The guard's input closes with guard_: a guard still watching restores from the record,
// if any, in its own time.
SystemProxyKeeper::~SystemProxyKeeper() = default;

QCoro::Task<> SystemProxyKeeper::pointAtEngine() {
  const TurnQueue::Turn turn = co_await turns_.next();
  // A setter that reaches no system setting has nothing of the user's to keep.
  if (setter_.reachesSystem()) {
    if (!readProxyRecord(recordPath_)) {
      // Settings that already point at the engine are our own leftover, never the user's:
      // recording them would restore a dead proxy for ever after.
      ProxyRecord record{setter_.name(), QJsonObject(), co_await setter_.pointsAt(host_, port_)};
      if (!record.cleanOnly) {
        record.snapshot = co_await setter_.snapshot();
      }
      writeProxyRecord(recordPath_, record);
    }
    if (!guardRunning()) {
      startGuard();
    }
  }
  co_await setter_.setProxy(SystemProxy::Kind::http, host_, port_);
  co_await setter_.setProxy(SystemProxy::Kind::https, host_, port_);
}

QCoro::Task<> SystemProxyKeeper::putBack() {
  const TurnQueue::Turn turn = co_await turns_.next();
  const std::optional<ProxyRecord> record = readProxyRecord(recordPath_);
  if (record) {
    co_await putBackProxyRecord(*record, setter_);
    removeProxyRecord(recordPath_);
  } else if (co_await setter_.pointsAt(host_, port_)) {
    co_await setter_.clean();
  }
  releaseGuard();
}

bool SystemProxyKeeper::guardRunning() const { return guard_ && guard_->watching(); }

void SystemProxyKeeper::startGuard() {
  if (guardProgram_.isEmpty()) {
    qWarning() << "No proxy guard program: a client that dies while connected leaves the "
                  "system proxy to its next start";
    return;
  }
  guard_ = ProxyGuardProcess::start(guardProgram_, recordPath_);
}

void SystemProxyKeeper::releaseGuard() {
  if (guard_) {
    guard_->release();
    guard_.reset();
  }
}
