// The template cipher: known answers computed with the openssl command line, the padding
// rules, refusals of damaged data, and the shipped templates made by the build.
#include "engine/asset_cipher.h"

#include <deploy_settings.h>

#include <QFile>
#include <QTest>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const QByteArray& data) { return Bytes(data.begin(), data.end()); }

QByteArray qbytes(const Bytes& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()),
                    static_cast<qsizetype>(data.size()));
}

AssetCipher deploymentCipher() { return AssetCipher::fromText(deploy::assetKey, deploy::assetIv); }

QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qFatal("cannot read %s", qPrintable(path));
  }
  return file.readAll();
}

}  // namespace

class AssetCipherTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void knownAnswers_data() {
    // openssl enc -aes-256-ctr -nopad over the PKCS#7-padded text, key and counter given
    // as the hexadecimal codes of the deployment's key and IV characters.
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("sealedHex");
    QTest::newRow("15 bytes: one block")
        << QByteArray("abcdefghijklmno") << QByteArray("153ddab171fc125bdb079b1333dcf735");
    QTest::newRow("16 bytes: a whole block of padding")
        << QByteArray("abcdefghijklmnop")
        << QByteArray("153ddab171fc125bdb079b1333dcf744e96f1f9c8bb896ed9f070713ad4b0d18");
    QTest::newRow("17 bytes: two blocks")
        << QByteArray("abcdefghijklmnopq")
        << QByteArray("153ddab171fc125bdb079b1333dcf7448870008394a789f28018180cb2541207");
  }

  void knownAnswers() {
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, sealedHex);
    const AssetCipher cipher = deploymentCipher();
    QCOMPARE(qbytes(cipher.encrypt(bytes(plain))).toHex(), sealedHex);
    QCOMPARE(qbytes(cipher.decrypt(bytes(QByteArray::fromHex(sealedHex)))), plain);
  }

  void theCounterCarriesThroughAllSixteenBytes() {
    // Starting at the top of the counter, the second block uses the counter wrapped to
    // zero (openssl's answer for the all-ones IV).
    AssetCipher::Key key{};
    const QByteArray keyText(deploy::assetKey.data(),
                             static_cast<qsizetype>(deploy::assetKey.size()));
    std::copy(keyText.begin(), keyText.end(), key.begin());
    AssetCipher::Counter top{};
    top.fill(0xFF);
    const AssetCipher cipher(key, top);
    QCOMPARE(qbytes(cipher.encrypt(bytes("0123456789abcdefXYZ"))).toHex(),
             QByteArray("46bf07996b3ee4d73e1310bb8f7b1f4e451fcd942d9f56568d6308faba95fd17"));
  }

  void sizesAndRoundTrips_data() {
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("sealedSize");
    QTest::newRow("empty") << QByteArray() << 16;
    QTest::newRow("1") << QByteArray("x") << 16;
    QTest::newRow("32") << QByteArray(32, 'a') << 48;
    QTest::newRow("Chinese") << QStringLiteral("加速器：规则模式 ✓").toUtf8() << 32;
    QTest::newRow("binary") << QByteArray::fromHex("00ff10101010101010101010101010") << 16;
  }

  void sizesAndRoundTrips() {
    QFETCH(QByteArray, plain);
    QFETCH(int, sealedSize);
    const AssetCipher cipher = deploymentCipher();
    const Bytes sealed = cipher.encrypt(bytes(plain));
    QCOMPARE(static_cast<int>(sealed.size()), sealedSize);
    QCOMPARE(qbytes(cipher.decrypt(sealed)), plain);
    // Each encryption starts again from the initial counter.
    QCOMPARE(cipher.encrypt(bytes(plain)), sealed);
  }

  void damagedDataIsRefused_data() {
    QTest::addColumn<QByteArray>("sealed");
    const AssetCipher cipher = deploymentCipher();
    const QByteArray good =
        qbytes(cipher.encrypt(bytes("a template of some length, 43 bytes long...")));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated to 47") << good.left(47);
    QTest::newRow("one byte more") << good + 'x';
    QTest::newRow("last block lost") << good.left(32);
    // Wrong keystream on the last byte: the padding count no longer fits.
    QByteArray flipped = good;
    flipped[flipped.size() - 1] = static_cast<char>(flipped.at(flipped.size() - 1) ^ 0x40);
    QTest::newRow("padding count damaged") << flipped;
    QByteArray inconsistent = good;
    inconsistent[inconsistent.size() - 2] =
        static_cast<char>(inconsistent.at(inconsistent.size() - 2) ^ 0x01);
    QTest::newRow("padding bytes disagree") << inconsistent;
    // Plain text is not a template file.
    QTest::newRow("plain text") << QByteArray("mode: rule\nproxies: []\nrules: []\n..").left(32);
  }

  void damagedDataIsRefused() {
    QFETCH(QByteArray, sealed);
    QVERIFY_THROWS_EXCEPTION(AssetCipherError, (void)deploymentCipher().decrypt(bytes(sealed)));
  }

  void shippedTemplatesDecryptToTheirSources_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("rule") << QStringLiteral("rule");
    QTest::newRow("global") << QStringLiteral("global");
  }

  void shippedTemplatesDecryptToTheirSources() {
    QFETCH(QString, name);
    const QByteArray shipped =
        readFile(QStringLiteral(ORVAN_BIN_DIR "/assets/") + name + QStringLiteral(".dat"));
    const QByteArray source = readFile(QStringLiteral(ORVAN_SOURCE_DIR "/assets/templates/") +
                                       name + QStringLiteral(".yaml"));
    QCOMPARE(qbytes(deploymentCipher().decrypt(bytes(shipped))), source);
  }
};

QTEST_GUILESS_MAIN(AssetCipherTest)
#include "asset_cipher_test.moc"
