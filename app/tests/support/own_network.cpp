#include "support/own_network.h"

#include "support/peer_process.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

namespace {

bool ip(const QStringList& arguments) { return runCommand(QStringLiteral("ip"), arguments); }

}  // namespace

QString enterOwnNetwork() {
  if (::geteuid() != 0) {
    return QStringLiteral("a network namespace of its own needs root");
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    return QStringLiteral("unshare(CLONE_NEWNET) failed: %1")
        .arg(QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (!ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
           QStringLiteral("up")})) {
    return QStringLiteral("loopback could not be brought up");
  }
  return {};
}

FarNetwork::FarNetwork(const QStringList& hostNames) {
  if (::geteuid() != 0) {
    failure_ = QStringLiteral("the far side's namespace needs root");
    return;
  }
  const qint64 pid = QCoreApplication::applicationPid();
  namespace_ = QStringLiteral("orvan-far-%1").arg(pid);
  nearLink_ = QStringLiteral("ofr%1n").arg(pid % 100000);
  const QString farLink = QStringLiteral("ofr%1f").arg(pid % 100000);
  const QString subnet = QStringLiteral("10.79.%1.").arg(pid % 200 + 20);
  farAddress_ = subnet + QLatin1Char('2');

  const QString hostsFolder = QStringLiteral("/etc/netns/") + namespace_;
  QDir().mkpath(hostsFolder);
  QFile hosts(hostsFolder + QStringLiteral("/hosts"));
  if (hosts.open(QIODevice::WriteOnly)) {
    hosts.write("127.0.0.1 localhost\n");
    for (const QString& name : hostNames) {
      hosts.write((farAddress_ + QLatin1Char(' ') + name + QLatin1Char('\n')).toUtf8());
    }
  }
  hosts.close();

  const auto inFar = [this](QStringList arguments) {
    return QStringList{QStringLiteral("netns"), QStringLiteral("exec"), namespace_,
                       QStringLiteral("ip")} +
           arguments;
  };
  const bool made =
      ip({QStringLiteral("netns"), QStringLiteral("add"), namespace_}) &&
      ip({QStringLiteral("link"), QStringLiteral("add"), nearLink_, QStringLiteral("type"),
          QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), farLink,
          QStringLiteral("netns"), namespace_}) &&
      ip({QStringLiteral("addr"), QStringLiteral("add"), subnet + QStringLiteral("1/24"),
          QStringLiteral("dev"), nearLink_}) &&
      setLinkUp(true) &&
      ip(inFar({QStringLiteral("addr"), QStringLiteral("add"), farAddress_ + QStringLiteral("/24"),
                QStringLiteral("dev"), farLink})) &&
      ip(inFar({QStringLiteral("link"), QStringLiteral("set"), farLink, QStringLiteral("up")})) &&
      ip(inFar({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                QStringLiteral("up")}));
  if (!made) {
    failure_ = QStringLiteral("the far side's namespace could not be set up (see the log)");
  }
}

FarNetwork::~FarNetwork() {
  for (const auto& program : programs_) {
    QObject::disconnect(program.get(), nullptr, nullptr, nullptr);  // ending now is no news
    program->kill();
    program->waitForFinished(3000);
  }
  if (namespace_.isEmpty()) {
    return;
  }
  ip({QStringLiteral("link"), QStringLiteral("del"), nearLink_});
  ip({QStringLiteral("netns"), QStringLiteral("del"), namespace_});
  QDir(QStringLiteral("/etc/netns/") + namespace_).removeRecursively();
}

void FarNetwork::start(const QString& program, const QStringList& arguments) {
  auto& process = programs_.emplace_back(std::make_unique<QProcess>());
  process->setProcessChannelMode(QProcess::MergedChannels);
  QProcess* started = process.get();
  QObject::connect(started, &QProcess::finished, [started, program] {
    qWarning("%s ended early: %s", qPrintable(program), started->readAll().constData());
  });
  process->start(QStringLiteral("ip"),
                 QStringList{QStringLiteral("netns"), QStringLiteral("exec"), namespace_, program} +
                     arguments);
}

bool FarNetwork::waitForPort(quint16 port) const {
  const QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    QTcpSocket probe;
    probe.connectToHost(farAddress_, port);
    if (probe.waitForConnected(500)) {
      return true;
    }
    QThread::msleep(50);
  }
  return false;
}

bool FarNetwork::setLinkUp(bool up) {
  return ip({QStringLiteral("link"), QStringLiteral("set"), nearLink_,
             up ? QStringLiteral("up") : QStringLiteral("down")});
}
