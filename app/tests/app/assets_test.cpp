// The pictures and the icon font the build makes for the client: each one loads with the
// readers the client uses, has the size and transparency the pages lay it out with, and
// the icon glyphs sit upright and filled inside their em square. The glyphs and the logo
// are also written to build/screenshots/ for people to look at.
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRawFont>
#include <QSet>
#include <QTest>

namespace {

const QString assetsDir = QStringLiteral(ORVAN_BIN_DIR "/assets");
const QString screenshotsDir = QStringLiteral(ORVAN_BIN_DIR "/../screenshots");
const QColor pageBackground(0x2B, 0x2A, 0x37);
const QColor accent(0xCF, 0x9A, 0x17);

QString asset(const QString& name) { return assetsDir + QLatin1Char('/') + name; }

// Colours survive PNG exactly and JPEG nearly; the tolerance only absorbs JPEG noise.
bool near(const QColor& seen, const QColor& wanted, int tolerance = 12) {
  return qAbs(seen.red() - wanted.red()) <= tolerance &&
         qAbs(seen.green() - wanted.green()) <= tolerance &&
         qAbs(seen.blue() - wanted.blue()) <= tolerance;
}

QString describe(const QColor& colour) { return colour.name(QColor::HexArgb); }

bool inked(QRgb pixel) { return qGray(pixel) < 128; }

// Where a glyph drawn black on white has ink: its bounds and how many pixels it covers.
struct Ink {
  QRect bounds;
  int coveredPixels = 0;
};

Ink inkOf(const QImage& image) {
  Ink ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (inked(image.pixel(x, y))) {
        ++ink.coveredPixels;
        ink.bounds |= QRect(x, y, 1, 1);
      }
    }
  }
  return ink;
}

// A point given as fractions of the ink bounds, so it holds at any margin or scale.
QPoint within(const QRect& bounds, const QPointF& fraction) {
  return {bounds.x() + qRound(fraction.x() * (bounds.width() - 1)),
          bounds.y() + qRound(fraction.y() * (bounds.height() - 1))};
}

}  // namespace

class AssetsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QDir().mkpath(screenshotsDir); }

  void theIconFontRegistersUnderItsFamilyWithOneEmLineBox() {
    const int id = QFontDatabase::addApplicationFont(asset(QStringLiteral("iconfont.ttf")));
    QVERIFY2(id >= 0, "iconfont.ttf does not load");
    QVERIFY(QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("OrvanIcons")));
    QFont font(QStringLiteral("OrvanIcons"));
    font.setPixelSize(64);
    const QFontMetrics metrics(font);
    // An icon set at N pixels takes an N-pixel line, so it lines up with text of size N.
    QCOMPARE(metrics.ascent() + metrics.descent(), 64);
    QCOMPARE(QFontDatabase::removeApplicationFont(id), true);
  }

  void eachIconIsAnUprightFilledGlyph_data() {
    QTest::addColumn<uint>("codePoint");
    QTest::addColumn<QString>("name");
    // Points, as fractions of the ink bounds, that the drawing covers and that it leaves
    // open. Mirrored top to bottom, or drawn as a box with the icon cut out (outlines of
    // the wrong winding), the two sets swap roles.
    QTest::addColumn<QList<QPointF>>("solid");
    QTest::addColumn<QList<QPointF>>("open");
    QTest::newRow("home") << 0xE607u << QStringLiteral("home")
                          << QList<QPointF>{{0.5, 0.1}, {0.15, 0.8}, {0.85, 0.8}}
                          // beside the roof, the door
                          << QList<QPointF>{{0.1, 0.1}, {0.5, 0.9}};
    QTest::newRow("account") << 0xE619u << QStringLiteral("account")
                             << QList<QPointF>{{0.5, 0.2}, {0.5, 0.9}, {0.1, 0.9}}
                             // either side of the head
                             << QList<QPointF>{{0.1, 0.15}, {0.9, 0.15}};
    QTest::newRow("promotion") << 0xE613u << QStringLiteral("promotion")
                               << QList<QPointF>{{0.25, 0.8}, {0.75, 0.8}, {0.5, 0.3}}
                               // the ribbon's gap down the box, above the bow's knot
                               << QList<QPointF>{{0.5, 0.8}, {0.5, 0.02}};
  }

  void eachIconIsAnUprightFilledGlyph() {
    QFETCH(uint, codePoint);
    QFETCH(QString, name);
    QFETCH(QList<QPointF>, solid);
    QFETCH(QList<QPointF>, open);
    const QString path = asset(QStringLiteral("iconfont.ttf"));
    const QRawFont raw(path, 64);
    QVERIFY(raw.isValid());
    QVERIFY(raw.supportsCharacter(codePoint));
    QVERIFY(!raw.supportsCharacter(QLatin1Char('A')));

    const int id = QFontDatabase::addApplicationFont(path);
    QVERIFY(id >= 0);
    QFont font(QStringLiteral("OrvanIcons"));
    font.setPixelSize(64);
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
      QPainter painter(&image);
      painter.setFont(font);
      painter.setPen(Qt::black);
      painter.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter,
                       QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1));
    }
    QFontDatabase::removeApplicationFont(id);
    image.save(screenshotsDir + QStringLiteral("/icon-%1.png").arg(name));

    const Ink ink = inkOf(image);
    // Fills most of the square but keeps a margin all round, so icons side by side never
    // touch: scaled to the em, not to a tenth of it nor beyond it.
    const QRect square(0, 0, 64, 64);
    QVERIFY2(ink.bounds.width() >= 40 && ink.bounds.height() >= 40 &&
                 square.adjusted(2, 2, -2, -2).contains(ink.bounds),
             qPrintable(QStringLiteral("ink box %1,%2 %3x%4")
                            .arg(ink.bounds.x())
                            .arg(ink.bounds.y())
                            .arg(ink.bounds.width())
                            .arg(ink.bounds.height())));
    // These solid icons cover roughly half their box, never nearly all of it.
    const double coverage = double(ink.coveredPixels) / (ink.bounds.width() * ink.bounds.height());
    QVERIFY2(coverage > 0.3 && coverage < 0.85, qPrintable(QString::number(coverage)));
    for (const QPointF& fraction : solid) {
      const QPoint point = within(ink.bounds, fraction);
      QVERIFY2(inked(image.pixel(point)),
               qPrintable(QStringLiteral("no ink at %1,%2").arg(point.x()).arg(point.y())));
    }
    for (const QPointF& fraction : open) {
      const QPoint point = within(ink.bounds, fraction);
      QVERIFY2(!inked(image.pixel(point)),
               qPrintable(QStringLiteral("ink at %1,%2").arg(point.x()).arg(point.y())));
    }
  }

  void theLogoIsTheAccentTileWithTransparentCorners() {
    QImage logo(asset(QStringLiteral("logo.png")));
    QVERIFY(!logo.isNull());
    QCOMPARE(logo.size(), QSize(512, 512));
    QVERIFY(logo.hasAlphaChannel());
    logo = logo.convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(logo.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(logo.pixel(511, 511)), 0);
    const QColor rim = logo.pixelColor(24, 256);
    const QColor tile = logo.pixelColor(80, 256);
    const QColor mark = logo.pixelColor(256 - 124, 256);  // on the ring
    QVERIFY2(near(rim, pageBackground, 0), qPrintable(describe(rim)));
    QVERIFY2(near(tile, accent, 0), qPrintable(describe(tile)));
    QVERIFY2(near(mark, Qt::white, 0), qPrintable(describe(mark)));

    QImage view(512, 512, QImage::Format_ARGB32);
    view.fill(Qt::white);
    QPainter(&view).drawImage(0, 0, logo);
    view.save(screenshotsDir + QStringLiteral("/logo.png"));
  }

  void theLogoIconHoldsEverySizeItShipsIn() {
    QImageReader reader(asset(QStringLiteral("logo.ico")));
    QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
    QCOMPARE(reader.imageCount(), 4);
    QSet<int> sides;
    for (int i = 0; i < reader.imageCount(); ++i) {
      QVERIFY(reader.jumpToImage(i));
      const QImage frame = reader.read();
      QVERIFY2(!frame.isNull(), qPrintable(reader.errorString()));
      QCOMPARE(frame.width(), frame.height());
      QVERIFY(frame.hasAlphaChannel());
      QCOMPARE(qAlpha(frame.pixel(0, 0)), 0);
      sides.insert(frame.width());
    }
    QCOMPARE(sides, QSet<int>({16, 32, 48, 256}));
  }

  void theLocationPinIsWhiteOnTransparent() {
    QImage pin(asset(QStringLiteral("location.png")));
    QVERIFY(!pin.isNull());
    QCOMPARE(pin.size(), QSize(128, 128));
    QVERIFY(pin.hasAlphaChannel());
    pin = pin.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    int transparent = 0;
    for (int y = 0; y < pin.height(); ++y) {
      for (int x = 0; x < pin.width(); ++x) {
        const QRgb pixel = pin.pixel(x, y);
        if (qAlpha(pixel) == 0) ++transparent;
        if (qAlpha(pixel) == 255) {
          ++opaque;
          QVERIFY2(
              near(QColor(pixel), Qt::white, 0),
              qPrintable(
                  QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(describe(QColor(pixel)))));
        }
      }
    }
    QVERIFY(opaque > 128 * 128 / 8);
    QVERIFY(transparent > 128 * 128 / 3);
  }

  void areaPicturesAreFlagsOnThePageBackground_data() {
    QTest::addColumn<QString>("code");
    // A point inside the flag, as fractions of the picture, and its colour there: proves
    // the right flag with its channels in order.
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QColor>("colour");
    const QColor red(0xD0, 0x10, 0x10);
    QTest::newRow("jp disc") << QStringLiteral("jp") << QPointF(0.5, 0.5) << red;
    QTest::newRow("jp field") << QStringLiteral("jp") << QPointF(0.15, 0.5) << QColor(Qt::white);
    QTest::newRow("cn field") << QStringLiteral("cn") << QPointF(0.5, 0.7) << red;
    QTest::newRow("us canton") << QStringLiteral("us") << QPointF(0.1, 0.1)
                               << QColor(0x3C, 0x3B, 0x6E);
    QTest::newRow("hk field") << QStringLiteral("hk") << QPointF(0.1, 0.5) << red;
    QTest::newRow("sg field") << QStringLiteral("sg") << QPointF(0.5, 0.85) << QColor(Qt::white);
  }

  void areaPicturesAreFlagsOnThePageBackground() {
    QFETCH(QString, code);
    QFETCH(QPointF, at);
    QFETCH(QColor, colour);
    const QString path = asset(code + QStringLiteral(".jpg"));
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage picture = reader.read();
    QVERIFY2(!picture.isNull(), qPrintable(path + QStringLiteral(": ") + reader.errorString()));
    // Landscape flags, cropped to the drawing rather than the source's padded canvas.
    QVERIFY(picture.width() >= 200);
    QVERIFY(picture.width() > picture.height());
    // The rounded corners are flattened onto the page colour, not onto black or white.
    const QColor corner = picture.pixelColor(0, 0);
    QVERIFY2(near(corner, pageBackground), qPrintable(describe(corner)));
    const QPoint point(qRound(at.x() * (picture.width() - 1)),
                       qRound(at.y() * (picture.height() - 1)));
    const QColor seen = picture.pixelColor(point);
    QVERIFY2(near(seen, colour, 60),
             qPrintable(
                 QStringLiteral("%1 at %2,%3").arg(describe(seen)).arg(point.x()).arg(point.y())));
  }
};

QTEST_MAIN(AssetsTest)
#include "assets_test.moc"
