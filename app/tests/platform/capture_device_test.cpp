// The client's side of capturing all apps against the real orvan-capture-helper: the
// device it gets, the capture's end when the client lets go, how the helper is started
// through pkexec, and the error every way of failing turns into. Cases that run the helper
// need root; the test then has a network namespace of its own, so every device and route
// it makes is its own and goes with it.
#include "platform/capture_device_linux.h"
#include "support/await_task.h"
#include "support/own_network.h"
#include "support/peer_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTranslator>
#include <QUdpSocket>
#include <QtEndian>

#include <array>
#include <optional>

#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString helperPath = QStringLiteral(ORVAN_BIN_DIR "/orvan-capture-helper");

QString commandOutput(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(10000);
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Every table a route could be left in, and every address: what the capture must not
// outlive.
QString networkState() {
  return commandOutput(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("addr")}) +
         commandOutput(QStringLiteral("ip"), {QStringLiteral("route"), QStringLiteral("show"),
                                              QStringLiteral("table"), QStringLiteral("all")}) +
         commandOutput(QStringLiteral("ip"),
                       {QStringLiteral("-6"), QStringLiteral("route"), QStringLiteral("show"),
                        QStringLiteral("table"), QStringLiteral("all")});
}

QString tunName(int descriptor) {
  ifreq request{};
  if (::ioctl(descriptor, TUNGETIFF, &request) != 0) {
    return {};
  }
  return QString::fromLatin1(request.ifr_name);
}

// The destination of the first IPv4 packet to `address` read from the device in 2 s.
bool packetArrives(int descriptor, const QString& address) {
  QUdpSocket sender;
  sender.writeDatagram("captured?", QHostAddress(address), 9);
  const QDeadlineTimer deadline(2000);
  std::array<unsigned char, 2048> packet{};
  while (!deadline.hasExpired()) {
    pollfd wanted{descriptor, POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(deadline.remainingTime())) != 1) {
      return false;
    }
    const ssize_t count = ::read(descriptor, packet.data(), packet.size());
    if (count >= 20 && (packet[0] >> 4) == 4 &&
        QHostAddress(qFromBigEndian<quint32>(packet.data() + 16)) == QHostAddress(address)) {
      return true;
    }
  }
  return false;
}

// A pkexec of the test's own: a shell script in a temporary folder that notes how it was
// called, then does what the case says.
class PkexecStandIn {
 public:
  explicit PkexecStandIn(const QString& body) {
    path_ = folder_.filePath(QStringLiteral("pkexec"));
    QFile script(path_);
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1'\n%2\n")
                     .arg(folder_.filePath(QStringLiteral("arguments")), body)
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  [[nodiscard]] const QString& path() const { return path_; }
  // What it was called with, one per line, after their count.
  [[nodiscard]] QStringList arguments() const {
    QFile file(folder_.filePath(QStringLiteral("arguments")));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

 private:
  QTemporaryDir folder_;
  QString path_;
};

}  // namespace

Q_DECLARE_METATYPE(CaptureError::Kind)

class CaptureDeviceTest : public QObject {
  Q_OBJECT

 public:
  explicit CaptureDeviceTest(QString ownNetworkFailure)
      : ownNetworkFailure_(std::move(ownNetworkFailure)) {}

 private:
  // Why the helper cannot be run here; empty when it can.
  [[nodiscard]] QString withoutOwnNetwork() const {
    if (!ownNetworkFailure_.isEmpty()) {
      return ownNetworkFailure_;
    }
    return QFile::exists(QStringLiteral("/dev/net/tun")) ? QString()
                                                         : QStringLiteral("no /dev/net/tun");
  }

  QString ownNetworkFailure_;

 private Q_SLOTS:
  // The device is what the reply says, carries traffic to anywhere, and is gone with
  // everything on it within a second of the capture's end.
  void opensTheDeviceAndEndsItWithTheCapture() {
    if (const QString why = withoutOwnNetwork(); !why.isEmpty()) {
      QSKIP(qPrintable(why));
    }
    const QString before = networkState();
    auto opener = createHelperCaptureOpener({helperPath, QString()});
    std::unique_ptr<Capture> capture = awaitTask(opener->openCapture());
    const CaptureDevice& device = capture->device();
    QCOMPARE(device.name, QStringLiteral("orvan0"));
    QCOMPARE(tunName(capture->descriptor()), device.name);
    QCOMPARE(device.ipv4, QStringLiteral("198.18.0.1/30"));
    QCOMPARE(device.ipv6, QStringLiteral("fd6f:7276:616e::1/64"));
    QCOMPARE(device.dnsServer, QStringLiteral("198.18.0.2"));
    QCOMPARE(device.mtu, 1500);
    // No systemd-resolved in the test's namespace: nothing set, and the reason given.
    QVERIFY2(device.dnsSet || !device.dnsNote.isEmpty(), qPrintable(device.dnsNote));
    const QString routes = commandOutput(
        QStringLiteral("ip"),
        {QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("dev"), device.name});
    QVERIFY2(routes.contains(QStringLiteral("0.0.0.0/1")) &&
                 routes.contains(QStringLiteral("128.0.0.0/1")),
             qPrintable(routes));
    QVERIFY(packetArrives(capture->descriptor(), QStringLiteral("203.0.113.9")));
    QVERIFY(packetArrives(capture->descriptor(), QStringLiteral("100.64.1.1")));

    capture.reset();
    QTRY_VERIFY_WITH_TIMEOUT(::if_nametoindex("orvan0") == 0, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(networkState(), before, 1000);
  }

  // A root client started through pkexec itself has pkexec's PKEXEC_UID: the helper it
  // starts directly must not take it for its caller.
  void startsDirectlyWithoutTheClientsEnvironment() {
    if (const QString why = withoutOwnNetwork(); !why.isEmpty()) {
      QSKIP(qPrintable(why));
    }
    qputenv("PKEXEC_UID", "4242");
    auto opener = createHelperCaptureOpener({helperPath, QString()});
    std::unique_ptr<Capture> capture;
    try {
      capture = awaitTask(opener->openCapture());
    } catch (const CaptureError& error) {
      qunsetenv("PKEXEC_UID");
      QFAIL(qPrintable(error.text()));
    }
    qunsetenv("PKEXEC_UID");
    QVERIFY(packetArrives(capture->descriptor(), QStringLiteral("203.0.113.9")));
  }

  // Not root: pkexec is given the helper's path and nothing else, and what it starts is
  // the helper itself, with the client's socket.
  void startsThroughPkexecWithTheHelperAlone() {
    if (const QString why = withoutOwnNetwork(); !why.isEmpty()) {
      QSKIP(qPrintable(why));
    }
    const PkexecStandIn pkexec(QStringLiteral("PKEXEC_UID=0 exec \"$@\""));
    auto opener = createHelperCaptureOpener({helperPath, pkexec.path()});
    std::unique_ptr<Capture> capture = awaitTask(opener->openCapture());
    QCOMPARE(pkexec.arguments(), (QStringList{QStringLiteral("1"), helperPath}));
    QVERIFY(packetArrives(capture->descriptor(), QStringLiteral("203.0.113.9")));
    capture.reset();
    QTRY_VERIFY_WITH_TIMEOUT(::if_nametoindex("orvan0") == 0, 1000);
  }

  void failures_data() {
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QString>("pkexecBody");  // empty: started directly
    QTest::addColumn<bool>("needsRoot");
    QTest::addColumn<QStringList>("routesTaken");  // `ip route add` arguments, if any
    QTest::addColumn<CaptureError::Kind>("kind");
    QTest::addColumn<QString>("inText");

    QTest::newRow("helper not installed")
        << QStringLiteral("/nonexistent/orvan-capture-helper") << QString() << false
        << QStringList() << CaptureError::Kind::helperMissing
        << QStringLiteral("/nonexistent/orvan-capture-helper");
    QTest::newRow("authorization dialog dismissed")
        << helperPath << QStringLiteral("exit 126") << false << QStringList()
        << CaptureError::Kind::dismissed << QStringLiteral("cancelled");
    QTest::newRow("not authorized")
        << helperPath
        << QStringLiteral(
               "echo 'Error executing command as another user: Not authorized' >&2\n"
               "echo 'This incident has been reported.' >&2\nexit 127")
        << false << QStringList() << CaptureError::Kind::notAuthorized
        << QStringLiteral("Error executing command as another user: Not authorized");
    // pkexec names a caller other than the one who made the socket: the helper refuses.
    QTest::newRow("helper refuses the caller")
        << helperPath << QStringLiteral("PKEXEC_UID=4242 exec \"$@\"") << true << QStringList()
        << CaptureError::Kind::helperFailed << QStringLiteral("exit code 2");
    // Something else holds the routes that take all traffic (another VPN): the helper
    // fails, and the reason reaches the user.
    QTest::newRow("routes taken") << helperPath << QString() << true
                                  << QStringList{QStringLiteral("0.0.0.0/1"), QStringLiteral("dev"),
                                                 QStringLiteral("lo")}
                                  << CaptureError::Kind::helperFailed
                                  << QStringLiteral("IPv4 route: File exists");
  }

  void failures() {
    QFETCH(QString, helper);
    QFETCH(QString, pkexecBody);
    QFETCH(bool, needsRoot);
    QFETCH(QStringList, routesTaken);
    QFETCH(CaptureError::Kind, kind);
    QFETCH(QString, inText);
    if (needsRoot) {
      if (const QString why = withoutOwnNetwork(); !why.isEmpty()) {
        QSKIP(qPrintable(why));
      }
    }
    if (!routesTaken.isEmpty()) {
      QVERIFY(
          runCommand(QStringLiteral("ip"),
                     QStringList{QStringLiteral("route"), QStringLiteral("add")} + routesTaken));
    }
    const QString before = needsRoot ? networkState() : QString();
    std::optional<PkexecStandIn> pkexec;
    if (!pkexecBody.isEmpty()) {
      pkexec.emplace(pkexecBody);
    }
    auto opener = createHelperCaptureOpener({helper, pkexec ? pkexec->path() : QString()});
    std::optional<CaptureError> caught;
    try {
      awaitTask(opener->openCapture());
    } catch (const CaptureError& error) {
      caught = error;
    }
    if (!routesTaken.isEmpty()) {
      runCommand(QStringLiteral("ip"),
                 QStringList{QStringLiteral("route"), QStringLiteral("del")} + routesTaken);
    }
    QVERIFY2(caught.has_value(), "a capture was opened");
    QCOMPARE(caught->kind(), kind);
    QVERIFY2(caught->text().contains(inText), qPrintable(caught->text()));
    if (needsRoot) {
      QVERIFY(::if_nametoindex("orvan0") == 0);
    }
  }

  // Each error reads in Chinese for a Chinese user: its text is in the catalogue under the
  // context and source the code uses.
  void errorsInChinese_data() {
    QTest::addColumn<CaptureError::Kind>("kind");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("helper missing")
        << CaptureError::Kind::helperMissing
        << QStringLiteral("Orvan加速器接管所有应用所需的组件未安装：/x");
    QTest::newRow("not authorized") << CaptureError::Kind::notAuthorized
                                    << QStringLiteral("Orvan加速器未获授权接管所有应用的流量。/x");
    QTest::newRow("dismissed") << CaptureError::Kind::dismissed
                               << QStringLiteral("授权已取消，未接管所有应用的流量。");
    QTest::newRow("helper failed") << CaptureError::Kind::helperFailed
                                   << QStringLiteral("Orvan加速器无法接管所有应用的流量：/x");
    QTest::newRow("unsupported") << CaptureError::Kind::unsupported
                                 << QStringLiteral("此系统暂不支持接管所有应用的流量。");
  }

  void errorsInChinese() {
    QFETCH(CaptureError::Kind, kind);
    QFETCH(QString, chinese);
    QTranslator catalogue;
    QVERIFY(catalogue.load(QStringLiteral(ORVAN_CHINESE_CATALOGUE)));
    QCoreApplication::installTranslator(&catalogue);
    const QString text = CaptureError(kind, QStringLiteral("/x")).text();
    QCoreApplication::removeTranslator(&catalogue);
    QCOMPARE(text, chinese);
  }
};

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread of the test is in it.
  const QString ownNetworkFailure = enterOwnNetwork();
  QCoreApplication application(argc, argv);
  CaptureDeviceTest test(ownNetworkFailure);
  return QTest::qExec(&test, argc, argv);
}

#include "capture_device_test.moc"
