#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// One client per user: a second start finds the running one through a local socket, asks
// it to show its window and ends (a second engine would fight over the proxy port).
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QObject* parent = nullptr);

  // True when another instance answered and was asked to show itself.
  bool handOverToRunningInstance();
  // Starts listening for later starts; false when the name cannot be taken.
  bool listen();

 Q_SIGNALS:
  void showRequested();

 private:
  QString name_;
  QLocalServer server_;
};
