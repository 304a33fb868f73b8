// The two services code without a screen uses: the toast over the window and the request
// that the visible page build again.
#include "app/page.h"
#include "app/toast_overlay.h"
#include "state/global.h"
#include "state/profile.h"

#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A page whose build only counts its calls, so a test can see how many rebuilds a refresh request
// caused and on which page.
class CountingPage : public Page {
 public:
  // Starts at 0 and rises only inside build, so a value of 0 right after setState shows the
  // rebuild was queued rather than run at once.
  int builds = 0;
  void build() override { ++builds; }
};

// Only direct children of the window are returned, so the tests count just the toasts placed over
// the window itself; the tests read the size of this list as the number of toasts showing.
QList<ToastOverlay*> toastsOver(QWidget& window) {
  return window.findChildren<ToastOverlay*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

class ToastAndRefreshTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QWidget> window_;

 private Q_SLOTS:
  // Runs before each test: a new shown window, registered as the app window so toasts have
  // somewhere to go, with the height ratio put back to 1.0 so a scaled test does not affect the
  // next one.
  void init() {
    window_ = std::make_unique<QWidget>();
    window_->resize(400, 380);
    window_->setStyleSheet(QStringLiteral("background: #2B2A37;"));
    window_->show();
    Global::setAppWindow(window_.get());
    Profile::heightRatio = 1.0;
  }

  // Deleting the window also deletes any toast still parented to it, so each test starts with
  // none.
  void cleanup() { window_.reset(); }

  void theToastIsCentredWithPaddingScaledByTheHeightRatio() {
    Profile::heightRatio = 0.5;
    Global::showToast(QStringLiteral("没有可用线路"));
    const auto toasts = toastsOver(*window_);
    QCOMPARE(toasts.size(), 1);
    ToastOverlay* toast = toasts.first();
    QCOMPARE(toast->padding(), QMargins(10, 6, 10, 6));
    QCOMPARE(toast->font().pixelSize(), 17);
    // A tolerance of one pixel allows for the rounding when a size with an odd number of pixels is
    // centred.
    QVERIFY(qAbs(toast->geometry().center().x() - window_->rect().center().x()) <= 1);
    QVERIFY(qAbs(toast->geometry().center().y() - window_->rect().center().y()) <= 1);
    const QFontMetrics metrics(toast->font());
    // The height is one line of text plus the vertical padding checked above, 6 + 6 = 12.
    QCOMPARE(toast->height(), metrics.height() + 12);
    // The grab saves the scaled toast as an image, creating the screenshots folder first if it
    // does not exist.
    QDir().mkpath(QStringLiteral(ORVAN_BIN_DIR "/../screenshots"));
    window_->grab().save(
        QStringLiteral(ORVAN_BIN_DIR "/../screenshots/toast-height-ratio-0.5.png"));
  }

  void clicksGoThroughToTheWindowAndNothingIsDimmed() {
    auto* layout = new QVBoxLayout(window_.get());
    auto* button = new QPushButton(QStringLiteral("under the toast"));
    // At 380 by 360 in a 400 by 380 window, the button covers the window's centre, which is where
    // the toast sits.
    button->setFixedSize(380, 360);
    layout->addWidget(button);
    // Lets the layout place the button before the hit test and the click use its geometry.
    QApplication::processEvents();
    int clicks = 0;
    connect(button, &QPushButton::clicked, [&] { ++clicks; });
    Global::showToast(QStringLiteral("No valid server"));
    ToastOverlay* toast = toastsOver(*window_).first();
    QVERIFY(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QPoint centre = window_->rect().center();
    QCOMPARE(window_->childAt(centre), button);  // the toast takes no part in hit testing
    // mouseClick takes a position in the button's own coordinates, so the window centre is mapped
    // into them.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->mapFrom(window_.get(), centre));
    QCOMPARE(clicks, 1);
    QCOMPARE(toastsOver(*window_).size(), 1);  // and the click did not close it
  }

  void aNewToastReplacesTheVisibleOne() {
    Global::showToast(QStringLiteral("first"));
    Global::showToast(QStringLiteral("second"));
    QApplication::processEvents();
    // The first toast may go only after events run, so the count is polled until it falls to one.
    QTRY_COMPARE(toastsOver(*window_).size(), 1);
    QCOMPARE(toastsOver(*window_).first()->text(), QStringLiteral("second"));
  }

  void theToastGoesAfterTwoSeconds() {
    Global::showToast(QStringLiteral("bye"));
    QTest::qWait(1000);
    QCOMPARE(toastsOver(*window_).size(), 1);
    // Still there after one second and gone within the following five, which brackets the two
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(toastsOver(*window_).isEmpty(), 5000);
  }

  void aToastBeforeTheWindowIsShownOnceTheWindowIsKnown() {
    Global::setAppWindow(nullptr);
    Global::showToast(QStringLiteral("early"));
    QVERIFY(toastsOver(*window_).isEmpty());
    Global::setAppWindow(window_.get());
    // The pending toast appears during setAppWindow itself, with no event processing between.
    QCOMPARE(toastsOver(*window_).size(), 1);
    QCOMPARE(toastsOver(*window_).first()->text(), QStringLiteral("early"));
  }

  void setStateRebuildsOnlyTheRegisteredPageOncePerTurn() {
    Global::currentState = nullptr;
    // With no current page, a refresh request and the events after it must neither crash nor build
    // anything.
    Global::setState();  // no page yet: nothing happens
    QApplication::processEvents();

    CountingPage home;
    CountingPage other;
    Global::currentState = &home;
    Global::setState();
    Global::setState();
    // Both requests are made before any event runs, and together they lead to a single build
    // below.
    QCOMPARE(home.builds, 0);  // asked, not done in the caller's stack
    QApplication::processEvents();
    QCOMPARE(home.builds, 1);
    QCOMPARE(other.builds, 0);
  }

  void setStateAfterThePageWentAwayDoesNothing() {
    {
      CountingPage gone;
      Global::currentState = &gone;
    }
    // currentState is cleared on its own once the page it pointed to is destroyed.
    QVERIFY(!Global::currentState);
    Global::setState();
    // The request then finds no page, so nothing is built and nothing refers to the destroyed
    // page.
    QApplication::processEvents();
  }
};

QTEST_MAIN(ToastAndRefreshTest)
#include "toast_and_refresh_test.moc"
