// The splash screen and the home shell: the hand-over after one second, the splash's
// layout from window fractions, the tabs (only the selected page exists), and the texts
// of both languages. Screenshots go to screenshots/ for people to look at.
#include "app/page_navigator.h"
#include "pages/home_page.h"
#include "pages/mine_page.h"
#include "pages/my_home.h"
#include "pages/splash_screen.h"
#include "state/global.h"
#include "state/profile.h"
#include "widgets/bottom_navigation_widget.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTest>

namespace {

// The home tab's page as far as the shell cares: it registers itself when it builds and
// keeps something the user did, so a fresh page can be told from a kept one.
class HomeTabStub : public Page {
 public:
  // Set only by a test to mark the page as used; a page the factory builds again starts false, so
  // a true value shows the shell kept the same instance.
  bool touched = false;
  // Registers this page as the current state and sets page number 1, which is the number the tests
  // expect while the home tab is selected, so the globals show which tab's page built last.
  void build() override {
    Global::currentState = this;
    Global::currentPage = 1;
  }
};

// Counts the pages the shell asks for, per tab.
struct CountingTabs {
  // One counter per tab index: slot 0 is home and slot 1 is mine. at() throws on any other index
  // instead of writing past the array.
  std::array<int, 2> made{0, 0};

  // The factory counts each request before it builds anything. The mine tab gets a real MinePage
  // and every other index gets a HomeTabStub, so tab 0's page can always be cast to the stub.
  MyHome::PageFactory factory() {
    return [this](int index) -> std::unique_ptr<Page> {
      ++made.at(index);
      if (index == MyHome::mineTab) {
        return std::make_unique<MinePage>();
      }
      return std::make_unique<HomeTabStub>();
    };
  }
};

// Sets the profile's language and then resolves the locale from it. Tests call this before
// building a Window so pages are built with that language's texts.
void useLanguage(const char* code) {
  Profile::language = QString::fromLatin1(code);
  Global::resolveLocale();
}

// Reads the WindowText role of the label's palette. That is what the label is set to use, not what
// it paints, so drawsIn checks the pixels separately.
QColor textColour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

// Whether the widget, as drawn, has pixels in `colour` (the solid inside of a glyph).
bool drawsIn(QWidget* widget, const QColor& colour) {
  // grab() renders the widget to a pixmap. Only exact RGB matches count and alpha is ignored, so
  // anti-aliased glyph edges never match; the scan stops at the first hit or covers the whole
  // image.
  const QImage image = widget->grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y).rgb() == colour.rgb()) {
        return true;
      }
    }
  }
  return false;
}

void screenshot(QWidget& widget, const QString& name) {
  // ORVAN_BIN_DIR is joined to the literal at compile time, which puts the folder beside the build
  // directory; mkpath succeeds if the folder already exists.
  QDir().mkpath(QStringLiteral(ORVAN_BIN_DIR "/../screenshots"));
  // A failed save marks the test failed, but QVERIFY returns only from this helper, so the calling
  // test carries on.
  QVERIFY(widget.grab().save(QStringLiteral(ORVAN_BIN_DIR "/../screenshots/") + name));
}

// The window as the client has it: the page stack fills it.
struct Window {
  // The page stack is the whole window; it is destroyed with the Window.
  PageNavigator navigator;

  explicit Window(QSize size) {
    navigator.resize(size);
    // heightRatio is the height over 760, capped at 1: 380 gives 0.5, while 760 and 1000 both give
    // 1. It is set before any page is pushed because pages size their fonts from it.
    Profile::heightRatio = std::min(1.0, size.height() / 760.0);
    navigator.setVisible(true);
    // Registers the navigator as the app window. The destructor clears it so a later case never
    // reaches a window that has been destroyed.
    Global::setAppWindow(&navigator);
  }
  ~Window() { Global::setAppWindow(nullptr); }

  void resize(QSize size) {
    // The ratio is updated before the resize so the layout the resize triggers already uses it;
    // processEvents delivers the resize so geometry can be read right away.
    Profile::heightRatio = std::min(1.0, size.height() / 760.0);
    navigator.resize(size);
    QApplication::processEvents();
  }
};

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    // Each case starts before any screen has chosen a language.
    Global::localizations = nullptr;
    // Clearing these makes each case check only what its own pages register. Global::navigator
    // stays null unless a case sets it, and only then does the splash hand over.
    Global::currentState = nullptr;
    Global::navigator = nullptr;
    // A fixed user name makes the account page's user line predictable in both languages.
    Profile::userName = QStringLiteral("orvan_7f3a");
    // Chinese is the starting language of every case unless a data row picks another.
    useLanguage("zh");
  }

  void theSplashGivesWayToTheShellAfterOneSecondForGood() {
    Window window(QSize(420, 760));
    // The splash hands over only through the registered navigator, so this case sets it.
    Global::navigator = &window.navigator;
    CountingTabs tabs;
    QElapsedTimer clock;
    // The clock starts before the push so the elapsed time covers the splash's whole stay.
    clock.start();
    window.navigator.push(std::make_unique<SplashScreen>(tabs.factory()));
    QPointer<Page> splash = window.navigator.current();
    QVERIFY(qobject_cast<SplashScreen*>(splash.data()));
    QCOMPARE(Global::currentState.data(), splash.data());
    QCOMPARE(Global::currentPage, SplashScreen::pageNumber);
    // While the splash shows, no tab page has been asked for.
    QCOMPARE(tabs.made[0], 0);

    // QTRY polls while processing events, for up to 5000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MyHome*>(window.navigator.current()), 5000);
    // 950 rather than 1000 leaves 50 ms for timer slack.
    QVERIFY2(clock.elapsed() >= 950, "the splash stays for one second");
    // Depth 1 means the shell replaced the splash instead of being pushed on top of it.
    QCOMPARE(window.navigator.depth(), std::size_t{1});
    // The shell built only the selected home tab, once.
    QCOMPARE(tabs.made, (std::array<int, 2>{1, 0}));
    QVERIFY(dynamic_cast<HomeTabStub*>(Global::currentState.data()));
    QCOMPARE(Global::currentPage, 1);
    // The splash only fades out under the shell, then it is gone.
    QTRY_VERIFY_WITH_TIMEOUT(splash.isNull(), 5000);

    // Nothing leads back.
    Page* shell = window.navigator.current();
    // Popping a stack of one page leaves the shell where it is.
    window.navigator.pop();
    QCOMPARE(window.navigator.current(), shell);
    QCOMPARE(window.navigator.depth(), std::size_t{1});
  }

  void theSplashIsLaidOutFromTheWindowAtEachSize() {
    // Not the application's navigator: the splash stays, whatever the time.
    Window window(QSize(420, 760));
    // This navigator is not Global::navigator, so the splash never hands over and its layout can
    // be measured at any time.
    window.navigator.push(std::make_unique<SplashScreen>(CountingTabs().factory()));
    auto* splash = qobject_cast<SplashScreen*>(window.navigator.current());
    QVERIFY(splash);

    // 380 high gives ratio 0.5; 760 and 1000 both give 1, which checks the cap.
    const QList<QSize> sizes{{420, 760}, {300, 380}, {640, 1000}};
    for (const QSize& size : sizes) {
      window.resize(size);
      const double w = size.width();
      const double h = size.height();
      const double ratio = std::min(1.0, h / 760.0);
      const QString at = QStringLiteral(" at %1x%2").arg(w).arg(h);
      // Profile::windowSize follows the navigator's size after a resize.
      QCOMPARE(Profile::windowSize, QSizeF(size));

      const QRect logo = splash->logo()->geometry();
      // A tolerance of 1 px covers rounding; at 420 wide the logo is 0.28 × 420 = 117.6, so 117 or
      // 118 passes.
      QVERIFY2(qAbs(logo.width() - 0.28 * w) <= 1, qPrintable(QStringLiteral("logo width") + at));
      // Centred: the left edge plus half the width equals half the window, 210 at 420 wide.
      QVERIFY2(qAbs(logo.x() + logo.width() / 2.0 - w / 2) <= 1,
               qPrintable(QStringLiteral("logo centre") + at));
      // At 760 high the logo's top is 0.18 × 760 = 136.8.
      QVERIFY2(qAbs(logo.top() - 0.18 * h) <= 1, qPrintable(QStringLiteral("logo top") + at));

      const QLabel* title = splash->titleLabel();
      // The title spans 22% to 78% of the width: at 420 wide it starts at 92.4 and is 235.2 wide.
      QVERIFY2(qAbs(title->geometry().left() - 0.22 * w) <= 1,
               qPrintable(QStringLiteral("block") + at));
      QVERIFY2(qAbs(title->width() - 0.56 * w) <= 1,
               qPrintable(QStringLiteral("block width") + at));
      // QRect::bottom() is top + height − 1, hence the +1. The gap is 25 px scaled, so 12.5 at 380
      // high.
      QVERIFY2(qAbs(title->geometry().top() - (logo.bottom() + 1 + 25 * ratio)) <= 1,
               qPrintable(QStringLiteral("gap") + at));
      // 28 × 0.5 = 14 px at 380 high and 28 px at the other sizes.
      QCOMPARE(title->font().pixelSize(), qRound(28 * ratio));
      QVERIFY(title->alignment() & Qt::AlignHCenter);

      const QLabel* slogan = splash->sloganLabel();
      // The slogan's lower edge sits at 95% of the height, which is 722 at 760 high.
      QVERIFY2(qAbs(slogan->geometry().bottom() + 1 - 0.95 * h) <= 1,
               qPrintable(QStringLiteral("slogan bottom") + at));
      QCOMPARE(slogan->geometry().left(), 0);
      QCOMPARE(slogan->width(), size.width());
      QCOMPARE(slogan->font().pixelSize(), qRound(18 * ratio));
      QCOMPARE(slogan->height(), qRound(36 * ratio));  // line height 2.0
      // The slogan spans the full width, so centring places it in the middle of the window.
      QCOMPARE(slogan->alignment(), Qt::AlignCenter);
    }
  }

  void theSplashSpeaksChineseInEveryLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("windowTitle");
    QTest::newRow("Chinese") << QStringLiteral("zh") << QStringLiteral("Orvan加速器");
    QTest::newRow("English") << QStringLiteral("en") << QStringLiteral("Orvan");
  }

  // The splash's title and slogan are fixed Chinese whatever the language; only the window title
  // follows it.
  void theSplashSpeaksChineseInEveryLanguage() {
    QFETCH(QString, language);
    QFETCH(QString, windowTitle);
    useLanguage(language.toLatin1().constData());
    Window window(QSize(420, 760));
    window.navigator.push(std::make_unique<SplashScreen>(CountingTabs().factory()));
    auto* splash = qobject_cast<SplashScreen*>(window.navigator.current());
    QCOMPARE(splash->titleLabel()->text(), QStringLiteral("Orvan加速器"));
    QCOMPARE(splash->sloganLabel()->text(), QStringLiteral("极速稳定 畅享全球网络"));
    QCOMPARE(textColour(splash->titleLabel()), QColor(Qt::white));
    QCOMPARE(textColour(splash->sloganLabel()), QColor(Qt::white));
    QCOMPARE(window.navigator.windowTitle(), windowTitle);
    // The resolved language code equals the code that was set, for both rows.
    QCOMPARE(Profile::languageCode, language);
    QCOMPARE(splash->palette().color(QPalette::Window), Global::backColor);
    // The fade-in's effect is removed when it ends; waiting for that makes the screenshot show the
    // final look.
    QTRY_COMPARE_WITH_TIMEOUT(splash->graphicsEffect(), nullptr, 5000);  // faded in
    screenshot(window.navigator, QStringLiteral("splash-%1.png").arg(language));
  }

  void theShellShowsTheTitleAndLabelsOfEachTabInEachLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("labels");
    // An empty user line marks the home-tab rows, which skip the account-page checks.
    QTest::addColumn<QString>("userLine");
    const QStringList zh{QStringLiteral("加速"), QStringLiteral("我的")};
    const QStringList en{QStringLiteral("Home"), QStringLiteral("Mine")};
    QTest::newRow("Chinese, home")
        << QStringLiteral("zh") << 0 << QStringLiteral("Orvan加速器") << zh << QString();
    QTest::newRow("Chinese, account") << QStringLiteral("zh") << 1 << QStringLiteral("个人中心")
                                      << zh << QStringLiteral("用户: orvan_7f3a");
    QTest::newRow("English, home")
        << QStringLiteral("en") << 0 << QStringLiteral("Home") << en << QString();
    QTest::newRow("English, account") << QStringLiteral("en") << 1 << QStringLiteral("Mine") << en
                                      << QStringLiteral("User: orvan_7f3a");
  }

  void theShellShowsTheTitleAndLabelsOfEachTabInEachLanguage() {
    QFETCH(QString, language);
    QFETCH(int, tab);
    QFETCH(QString, title);
    QFETCH(QStringList, labels);
    QFETCH(QString, userLine);
    useLanguage(language.toLatin1().constData());
    Window window(QSize(420, 760));
    CountingTabs tabs;
    window.navigator.push(std::make_unique<MyHome>(tabs.factory()));
    auto* shell = qobject_cast<MyHome*>(window.navigator.current());
    BottomNavigationWidget* navigation = shell->navigation();
    // A real click on the tab's item is what changes the selection.
    QTest::mouseClick(navigation->item(tab), Qt::LeftButton);
    QCOMPARE(shell->selectedIndex(), tab);

    QCOMPARE(shell->title()->text(), title);
    // 20 px at ratio 1; sizesFollowTheHeightRatio checks the halved size.
    QCOMPARE(shell->title()->font().pixelSize(), 20);
    QCOMPARE(textColour(shell->title()), QColor(Qt::white));
    QVERIFY(drawsIn(shell->title(), Qt::white));
    QCOMPARE(shell->appBar()->palette().color(QPalette::Window), Global::backColor);
    QCOMPARE(navigation->palette().color(QPalette::Window), Global::backColor);
    for (int i = 0; i < BottomNavigationWidget::itemCount; ++i) {
      // The selected tab is drawn in highColor and the others in grey 192; for example, with tab 1
      // selected, item 0 is grey.
      const QColor expected = i == tab ? Global::highColor : QColor(192, 192, 192);
      QCOMPARE(navigation->labelOf(i)->text(), labels.at(i));
      QCOMPARE(textColour(navigation->labelOf(i)), expected);
      QCOMPARE(textColour(navigation->iconOf(i)), expected);
      QCOMPARE(navigation->labelOf(i)->font().pixelSize(), 12);
      QCOMPARE(navigation->iconOf(i)->font().pixelSize(), 24);
      // The colour is checked both ways, present and the other colour absent, so the palette and
      // the painted pixels agree.
      QVERIFY(drawsIn(navigation->item(i), expected));
      QVERIFY(!drawsIn(navigation->item(i), i == tab ? QColor(192, 192, 192) : Global::highColor));
    }
    // Each tab's icon is one fixed character, compared exactly.
    QCOMPARE(navigation->iconOf(0)->text(), QString(QChar(0xE607)));
    QCOMPARE(navigation->iconOf(1)->text(), QString(QChar(0xE619)));
    if (!userLine.isEmpty()) {
      // The account rows select tab 1, so the shell's page must be a MinePage that registered
      // itself.
      auto* mine = qobject_cast<MinePage*>(shell->page());
      QVERIFY(mine);
      QCOMPARE(mine->userLabel()->text(), userLine);
      QCOMPARE(Global::currentState.data(), mine);
      QCOMPARE(Global::currentPage, MinePage::pageNumber);
    }
    QTRY_COMPARE_WITH_TIMEOUT(shell->graphicsEffect(), nullptr, 5000);
    // The file name is built from the language and the tab, e.g. shell-en-mine.png.
    screenshot(window.navigator,
               QStringLiteral("shell-%1-%2.png")
                   .arg(language, tab == 0 ? QStringLiteral("home") : QStringLiteral("mine")));
  }

  void theShellsOwnTabsAreTheHomePageAndTheAccountPage_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("Chinese") << QStringLiteral("zh");
    QTest::newRow("English") << QStringLiteral("en");
  }

  void theShellsOwnTabsAreTheHomePageAndTheAccountPage() {
    QFETCH(QString, language);
    useLanguage(language.toLatin1().constData());
    Profile::profileLoaded = false;  // no backend here: the pages start no requests
    Window window(QSize(420, 760));
    // With no factory, the shell builds the application's own pages, starting with HomePage on tab
    // 0.
    window.navigator.push(std::make_unique<MyHome>());
    auto* shell = qobject_cast<MyHome*>(window.navigator.current());
    QVERIFY(qobject_cast<HomePage*>(shell->page()));
    QCOMPARE(Global::currentPage, HomePage::pageNumber);
    QTRY_COMPARE_WITH_TIMEOUT(shell->graphicsEffect(), nullptr, 5000);
    screenshot(window.navigator, QStringLiteral("shell-%1-home-page.png").arg(language));
    // Switching tabs replaces the HomePage with a MinePage, which then registers its page number.
    QTest::mouseClick(shell->navigation()->item(MyHome::mineTab), Qt::LeftButton);
    QVERIFY(qobject_cast<MinePage*>(shell->page()));
    QCOMPARE(Global::currentPage, MinePage::pageNumber);
  }

  void sizesFollowTheHeightRatio() {
    Window window(QSize(300, 380));
    window.navigator.push(std::make_unique<MyHome>(CountingTabs().factory()));
    auto* shell = qobject_cast<MyHome*>(window.navigator.current());
    // At ratio 0.5 the sizes are halved: title 20→10, label 12→6, icon 24→12.
    QCOMPARE(shell->title()->font().pixelSize(), 10);
    QCOMPARE(shell->navigation()->labelOf(0)->font().pixelSize(), 6);
    QCOMPARE(shell->navigation()->iconOf(1)->font().pixelSize(), 12);
    // Resizing to 760 high restores the full sizes, so fonts are recomputed on resize, not only at
    // build time.
    window.resize(QSize(420, 760));
    QCOMPARE(shell->title()->font().pixelSize(), 20);
    QCOMPARE(shell->navigation()->iconOf(1)->font().pixelSize(), 24);
  }

  void leavingATabDiscardsItsPageAndTheSelectedTabAgainKeepsIt() {
    Window window(QSize(420, 760));
    CountingTabs tabs;
    window.navigator.push(std::make_unique<MyHome>(tabs.factory()));
    auto* shell = qobject_cast<MyHome*>(window.navigator.current());
    QAbstractButton* homeItem = shell->navigation()->item(0);
    QAbstractButton* mineItem = shell->navigation()->item(1);

    // A QPointer becomes null when the page is deleted, which is how the test sees a discarded
    // tab.
    QPointer<Page> firstHome = shell->page();
    // Tab 0's page comes from the factory as a HomeTabStub.
    static_cast<HomeTabStub*>(firstHome.data())->touched = true;
    QCOMPARE(Global::currentPage, 1);

    // The selected tab again: nothing is made, the page keeps what the user did.
    QTest::mouseClick(homeItem, Qt::LeftButton);
    QCOMPARE(tabs.made, (std::array<int, 2>{1, 0}));
    QCOMPARE(shell->page(), firstHome.data());
    QVERIFY(static_cast<HomeTabStub*>(shell->page())->touched);

    QTest::mouseClick(mineItem, Qt::LeftButton);
    // Leaving home builds the mine page once, and home's page is deleted.
    QCOMPARE(tabs.made, (std::array<int, 2>{1, 1}));
    QVERIFY(firstHome.isNull());  // the home page went with its tab
    QCOMPARE(Global::currentPage, MinePage::pageNumber);
    QPointer<Page> mine = shell->page();
    // Clicking the selected mine tab again neither rebuilds nor replaces its page.
    QTest::mouseClick(mineItem, Qt::LeftButton);
    QCOMPARE(shell->page(), mine.data());
    QCOMPARE(tabs.made, (std::array<int, 2>{1, 1}));

    QTest::mouseClick(homeItem, Qt::LeftButton);
    // Returning home asks the factory again, so the home count goes to 2.
    QCOMPARE(tabs.made, (std::array<int, 2>{2, 1}));
    QVERIFY(mine.isNull());
    auto* secondHome = dynamic_cast<HomeTabStub*>(shell->page());
    QVERIFY(secondHome);
    QVERIFY(!secondHome->touched);  // a fresh page
    QCOMPARE(Global::currentState.data(), secondHome);
    QCOMPARE(Global::currentPage, 1);
    QVERIFY(secondHome->isVisible());
    // findChildren counts every Page under the shell, so 1 means nothing of the left tabs remains.
    QCOMPARE(shell->findChildren<Page*>().size(), 1);  // only the selected page exists
  }

  void aChangeOfLanguageRetitlesTheShellAtOnce() {
    Window window(QSize(420, 760));
    window.navigator.push(std::make_unique<MyHome>(CountingTabs().factory()));
    auto* shell = qobject_cast<MyHome*>(window.navigator.current());
    QTest::mouseClick(shell->navigation()->item(1), Qt::LeftButton);
    QCOMPARE(shell->title()->text(), QStringLiteral("个人中心"));

    // The language changes at runtime; QTRY allows the retitling to arrive through the event loop.
    Global::setLanguage(QStringLiteral("en"));
    QTRY_COMPARE(shell->title()->text(), QStringLiteral("Mine"));
    QCOMPARE(shell->navigation()->labelOf(0)->text(), QStringLiteral("Home"));
    QCOMPARE(shell->navigation()->labelOf(1)->text(), QStringLiteral("Mine"));
    // The account page was asked to build again and did so in the new language.
    auto* mine = qobject_cast<MinePage*>(shell->page());
    QTRY_COMPARE(mine->userLabel()->text(), QStringLiteral("User: orvan_7f3a"));
    // The window title also follows the language: only the name in English.
    QCOMPARE(window.navigator.windowTitle(), QStringLiteral("Orvan"));

    Global::setLanguage(QStringLiteral("zh"));
    // Switching back restores the Chinese title and labels.
    QTRY_COMPARE(shell->title()->text(), QStringLiteral("个人中心"));
    QCOMPARE(shell->navigation()->labelOf(0)->text(), QStringLiteral("加速"));
  }
};

// QTEST_MAIN creates the application and runs the private slots in order, with init before each
// case.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
