#include "platform/system_proxy_keeper.h"

#include "app/app_error.h"
#include "platform/proxy_record.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QtDebug>

#include <chrono>
#include <optional>
#include <utility>

namespace {

// A guard of an earlier client restores with the same tools, each run bounded by their own
// time limit; this is more than a restore of every key takes even with slow tools.
constexpr std::chrono::milliseconds recordLockLimit = std::chrono::minutes(3);
constexpr std::chrono::milliseconds recordLockPoll(50);

}  // namespace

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

QCoro::Task<std::unique_ptr<QLockFile>> SystemProxyKeeper::lockRecord() {
  std::unique_ptr<QLockFile> lock = proxyRecordLock(recordPath_);
  const QDeadlineTimer deadline(recordLockLimit);
  while (!lock->tryLock(std::chrono::milliseconds::zero())) {
    if (lock->error() != QLockFile::LockFailedError || deadline.hasExpired()) {
      throw AppError(QCoreApplication::translate(
          "SystemProxy",
          "The proxy settings are being put back by another Orvan process; please try again "
          "in a moment."));
    }
    co_await QCoro::sleepFor(recordLockPoll);
  }
  co_return lock;
}

QCoro::Task<> SystemProxyKeeper::pointAtEngine(Leftover leftover) {
  const TurnQueue::Turn turn = co_await turns_.next();
  // A setter that reaches no system setting has nothing of the user's to keep.
  std::unique_ptr<QLockFile> lock;
  if (setter_.reachesSystem()) {
    lock = co_await lockRecord();
    std::optional<ProxyRecord> record = readProxyRecord(recordPath_);
    if (!record) {
      record = ProxyRecord{newProxyRecordId(), setter_.name(), QJsonObject(), false};
      // A leftover of a client that kept no record is never the user's: recording it would
      // restore a dead proxy for ever after.
      if (leftover == Leftover::ours) {
        record->cleanOnly = co_await setter_.pointsAt(host_, port_);
      }
      if (!record->cleanOnly) {
        record->snapshot = co_await setter_.snapshot();
      }
      writeProxyRecord(recordPath_, *record);
    }
    guardRecord(record->id);
  }
  co_await setter_.setProxy(SystemProxy::Kind::http, host_, port_);
  co_await setter_.setProxy(SystemProxy::Kind::https, host_, port_);
}

QCoro::Task<> SystemProxyKeeper::putBack(Leftover leftover) {
  const TurnQueue::Turn turn = co_await turns_.next();
  const std::unique_ptr<QLockFile> lock = co_await lockRecord();
  const std::optional<ProxyRecord> record = readProxyRecord(recordPath_);
  if (record) {
    co_await putBackProxyRecord(*record, setter_);
    removeProxyRecord(recordPath_);
  } else if (leftover == Leftover::ours) {
    if (co_await setter_.pointsAt(host_, port_)) {
      co_await setter_.clean();
    }
  }
  releaseGuard();
}

bool SystemProxyKeeper::guardRunning() const { return guard_ && guard_->watching(); }

void SystemProxyKeeper::guardRecord(const QString& recordId) {
  if (guardRunning() && guardedRecord_ == recordId) {
    return;
  }
  releaseGuard();
  if (guardProgram_.isEmpty()) {
    qWarning() << "No proxy guard program: a client that dies while connected leaves the "
                  "system proxy to its next start";
    return;
  }
  guard_ = ProxyGuardProcess::start(guardProgram_, recordPath_, recordId);
  guardedRecord_ = recordId;
}

void SystemProxyKeeper::releaseGuard() {
  if (guard_) {
    guard_->release();
    guard_.reset();
  }
}
