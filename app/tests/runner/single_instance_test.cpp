// One client per user, decided among starts that race: several copies of this program are
// released at the same moment, and exactly one of them goes on as the client while every
// other one hands over to it (asks it to show its window) and ends.
#include "single_instance.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr const char* startFlag = "--start";
constexpr int racingStarts = 6;

// The child side: waits for the word on its input, then starts as the runner does.
int start(const QString& name) {
  char word[8] = {};
  std::printf("ready\n");
  std::fflush(stdout);
  if (std::fgets(word, sizeof word, stdin) == nullptr) {
    return 1;
  }
  SingleInstance instance(name);
  if (!instance.claim()) {
    std::printf("handed over\n");
    return 0;
  }
  int shown = 0;
  QObject::connect(&instance, &SingleInstance::showRequested, [&shown] { ++shown; });
  // Long enough for every other start to knock.
  QTimer::singleShot(4000, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  std::printf("first, shown %d\n", shown);
  return 0;
}

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void racingStartsLeaveOneClient() {
    for (int round = 0; round < 5; ++round) {
      const QString name =
          QStringLiteral("orvan-test-") + QUuid::createUuid().toString(QUuid::Id128);
      std::vector<std::unique_ptr<QProcess>> starts;
      for (int i = 0; i < racingStarts; ++i) {
        auto& process = starts.emplace_back(std::make_unique<QProcess>());
        process->start(QCoreApplication::applicationFilePath(),
                       {QString::fromLatin1(startFlag), name});
        QVERIFY(process->waitForReadyRead(10'000));
        QCOMPARE(process->readLine().trimmed(), QByteArray("ready"));
      }
      for (auto& process : starts) {
        process->write("go\n");
        process->waitForBytesWritten();
      }
      int first = 0;
      int handedOver = 0;
      QString report;
      for (auto& process : starts) {
        QVERIFY(process->waitForFinished(20'000));
        const QString said = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
        report += said + u'\n';
        if (said == u"handed over") {
          ++handedOver;
        } else if (said == QStringLiteral("first, shown %1").arg(racingStarts - 1)) {
          ++first;
        }
      }
      QVERIFY2(first == 1 && handedOver == racingStarts - 1,
               qPrintable(QStringLiteral("round %1:\n").arg(round) + report));
    }
  }
};

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], startFlag) == 0) {
    return start(QString::fromLocal8Bit(argv[2]));
  }
  SingleInstanceTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "single_instance_test.moc"
