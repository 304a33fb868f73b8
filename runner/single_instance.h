#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

// One client per user: a second start finds the running one through a local socket, asks
// it to show its window and ends (a second engine would fight over the proxy port, and
// two clients would share one record of the user's proxy settings). Which start is the
// client is decided by a lock file, held for the client's life, not by looking for a
// listener first: two starts at the same moment would both find none.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `name` names the socket and the lock; the user's id by default.
  explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);

  // True when this start is the client: it holds the lock and listens for later starts.
  // False when another start holds it; that one has been asked to show itself.
  bool claim();

  static QString defaultName();

 Q_SIGNALS:
  void showRequested();

 private:
  bool handOverToRunningInstance();

  QString name_;
  QLockFile lock_;
  QLocalServer server_;
};
