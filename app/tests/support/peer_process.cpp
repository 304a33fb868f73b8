#include "support/peer_process.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

PeerProcess::PeerProcess(const QString& program, const QStringList& arguments)
    : process_(std::make_unique<QProcess>()) {
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_->setStandardOutputFile(QProcess::nullDevice());
  process_->start(program, arguments);
  if (!process_->waitForStarted(10000)) {
    qWarning("%s did not start: %s", qPrintable(program), qPrintable(process_->errorString()));
  }
}

PeerProcess::~PeerProcess() {
  if (process_->state() != QProcess::NotRunning) {
    process_->terminate();
    if (!process_->waitForFinished(3000)) {
      process_->kill();
      process_->waitForFinished(3000);
    }
  }
}

bool PeerProcess::waitForPort(quint16 port) {
  const QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    if (probe.waitForConnected(500)) {
      return true;
    }
    if (process_->state() == QProcess::NotRunning) {
      return false;
    }
    QThread::msleep(50);
  }
  return false;
}

quint16 freeLoopbackPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) {
    qFatal("no free loopback port");
  }
  return probe.serverPort();
}

bool runCommand(const QString& program, const QStringList& arguments,
                const QString& workingDirectory, QByteArray* output) {
  QProcess process;
  process.setWorkingDirectory(workingDirectory);
  process.start(program, arguments);
  const bool finished = process.waitForFinished(60000);
  const QByteArray out = process.readAllStandardOutput();
  if (output) {
    *output = out;
  }
  if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))),
             process.readAllStandardError().constData());
    return false;
  }
  return true;
}
