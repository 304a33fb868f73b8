#pragma once

#include "platform/system_proxy.h"
#include "platform/system_proxy_guard_process.h"
#include "platform/system_proxy_turns.h"

#include <QCoroTask>
#include <QLockFile>
#include <QString>
#include <QtGlobal>

#include <memory>

// Points the system proxy at the engine without losing what the user had there, and
// makes sure it is put back even when the client dies.
//
// Before the first change of a connection the setter's snapshot of the user's settings
// is written to a record on disk, and a guard process is started that restores it if
// the client goes away without doing so itself (a kill, a crash, the OOM killer).
// Putting back restores the snapshot and removes the record; without a record the
// settings are the user's own and stay as they are (but see Leftover).
//
// Whenever the settings point at the engine a record exists, and a record that exists is
// never replaced: its snapshot is the only copy of the user's settings. So the operations
// take turns: each waits for the one before it, the event loop going on meanwhile. They
// also hold the record's lock, against the guard of an earlier client that may still be
// restoring.
class SystemProxyKeeper {
 public:
  // What a proxy pointing at the engine's address means when there is no record. A
  // client from before the record kept none, so what one of them left looks exactly like
  // that; but the same address is a common default of other proxy tools, whose settings
  // are then the user's. The first start after such a client clears it once (the caller
  // remembers that it has); from then on it is the user's, snapshotted like any other.
  enum class Leftover { ours, theUsers };

  SystemProxyKeeper(SystemProxy& setter, QString host, quint16 port, QString recordPath,
                    QString guardProgram);
  SystemProxyKeeper(const SystemProxyKeeper&) = delete;
  SystemProxyKeeper& operator=(const SystemProxyKeeper&) = delete;
  // A guard still watching is left to do its job: with the record still there, the
  // client is going away without having put the settings back. It is never stopped, nor
  // waited for: it ends by itself once the settings are back.
  ~SystemProxyKeeper();

  // Records the user's settings (unless a record exists already), then points the system's
  // HTTP and HTTPS proxy at the engine. Raises AppError, with the record written only if the
  // snapshot succeeded.
  QCoro::Task<> pointAtEngine(Leftover leftover = Leftover::theUsers);

  // After a connection, when quitting, and at start for whatever an earlier run left.
  QCoro::Task<> putBack(Leftover leftover = Leftover::theUsers);

  // Whether an operation runs or waits for its turn.
  [[nodiscard]] bool busy() const { return turns_.busy(); }

  [[nodiscard]] bool guardRunning() const;
  [[nodiscard]] const QString& recordPath() const { return recordPath_; }

 private:
  // The record's lock, waited for without blocking the event loop.
  QCoro::Task<std::unique_ptr<QLockFile>> lockRecord();
  // Makes sure a guard watches the record `recordId`.
  void guardRecord(const QString& recordId);
  void releaseGuard();

  SystemProxy& setter_;
  QString host_;
  quint16 port_;
  QString recordPath_;
  QString guardProgram_;
  TurnQueue turns_;
  std::unique_ptr<ProxyGuardProcess> guard_;
  QString guardedRecord_;
};

// The guard program beside the client or in the installed layout's private folder, or
// "" when there is none.
QString findProxyGuardProgram(const QString& programDir);
