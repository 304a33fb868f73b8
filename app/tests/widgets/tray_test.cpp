// The tray: the menu as a function of the state in both languages, the lazy rebuild, an
// area picked from the menu, the left click and quitting. The test session has no tray
// host, so the icon is absent and the handlers are driven directly, as the icon would.
#include "widgets/tray.h"
#include "app/app_error.h"
#include "app/window_manager.h"
#include "engine/assets.h"
#include "engine/engine_center.h"
#include "state/global.h"
#include "state/profile.h"
#include "support/await_task.h"
#include "support/peer_process.h"
#include "support/test_values.h"
#include "support/toast_reading.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

// Registers VpnState with Qt's meta-type system, which QTest::addColumn and QFETCH need for the
// state columns below.
Q_DECLARE_METATYPE(VpnState)

namespace {

// The order of these three fixes the submenu order that every expected menu line assumes; the
// second one, 美国, is the area picked and shown checked in several cases.
const QJsonArray threeAreas{area("jp", "日本"), area("us", "美国"), area("sg", "新加坡")};

// The menu in one line: entries joined by "|", "-" for a separator, a submenu's entries in
// brackets, "*" after a checked entry.
QString describe(const QList<TrayItem>& items) {
  // Recursion gives nested brackets: a submenu "Choose view" holding 日本 and a checked 美国 becomes
  // "Choose view[日本|美国*]". A label and an unchecked checkbox read the same here.
  QStringList parts;
  for (const TrayItem& item : items) {
    switch (item.kind) {
      case TrayItem::Kind::separator:
        parts << QStringLiteral("-");
        break;
      case TrayItem::Kind::submenu:
        parts << item.text + QLatin1Char('[') + describe(item.children) + QLatin1Char(']');
        break;
      case TrayItem::Kind::checkbox:
        parts << item.text + (item.checked ? QStringLiteral("*") : QString());
        break;
      case TrayItem::Kind::label:
        parts << item.text;
        break;
    }
  }
  return parts.join(QLatin1Char('|'));
}

// The same line for a menu that is shown.
QString describe(const QMenu* menu) {
  QStringList parts;
  // Uses the same format as the model version, so a model and the menu built from it compare as
  // equal strings.
  for (const QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      parts << QStringLiteral("-");
    } else if (action->menu()) {
      parts << action->text() + QLatin1Char('[') + describe(action->menu()) + QLatin1Char(']');
    } else {
      parts << action->text() + (action->isChecked() ? QStringLiteral("*") : QString());
    }
  }
  return parts.join(QLatin1Char('|'));
}

QAction* findAction(const QMenu* menu, const QString& text) {
  // Depth-first: an entry is matched before its own submenu is searched, and the first match wins.
  // Callers use the result without a null check, so each text they look up must be in the menu.
  for (QAction* action : menu->actions()) {
    if (action->text() == text) {
      return action;
    }
    if (action->menu()) {
      if (QAction* inner = findAction(action->menu(), text)) {
        return inner;
      }
    }
  }
  return nullptr;
}

// Counts build() calls, so a case can see that the visible page was rebuilt after an area pick.
class CountingPage : public Page {
 public:
  int builds = 0;
  void build() override { ++builds; }
};

QString proxyMode() {
  QByteArray out;
  runCommand(
      QStringLiteral("gsettings"),
      {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")}, {},
      &out);
  // gsettings prints the value quoted and followed by a newline, e.g. 'manual'. trimmed() drops
  // the newline, and the expected modes below keep the quotes.
  return QString::fromUtf8(out).trimmed();
}

void setProxyMode(const char* mode) {
  QVERIFY(runCommand(QStringLiteral("gsettings"),
                     {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"),
                      QStringLiteral("mode"), QString::fromLatin1(mode)}));
}

// The system proxy as a connection leaves it: pointing at the engine.
void pointProxyAtEngine() {
  // The values are gsettings text: the host needs its own quotes, the port is a bare number. Host
  // and port are set before the mode turns manual.
  for (const auto& [key, value] : {std::pair{"host", "'127.0.0.1'"}, std::pair{"port", "7890"}}) {
    QVERIFY(runCommand(QStringLiteral("gsettings"),
                       {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy.http"),
                        QString::fromLatin1(key), QString::fromLatin1(value)}));
  }
  setProxyMode("manual");
}

// Proxy settings that point at the engine and cannot be changed back, as when the
// desktop's tool fails or a value is refused.
class RefusingSystemProxy final : public SystemProxy {
 public:
  // One text serves both the throws below and the toast the exit case expects, so the two cannot
  // drift apart.
  static QString refusal() { return QStringLiteral("the proxy settings refused the change"); }

  // Setting succeeds and pointsAt answers true, so the proxy keeps looking as if it points at the
  // engine. Both clean() and restore() throw, so neither path can put the settings back.
  QCoro::Task<> setProxy(Kind /*kind*/, QString /*host*/, quint16 /*port*/) override { co_return; }
  QCoro::Task<> clean() override {
    throw AppError(refusal());
    co_return;
  }
  QCoro::Task<QJsonObject> snapshot() override { co_return QJsonObject(); }
  QCoro::Task<> restore(QJsonObject /*snapshot*/) override {
    throw AppError(refusal());
    co_return;
  }
  QCoro::Task<bool> pointsAt(QString /*host*/, quint16 /*port*/) override { co_return true; }
  [[nodiscard]] bool reachesSystem() const override { return true; }
  [[nodiscard]] QString name() const override { return QStringLiteral("refusing"); }
};

}  // namespace

class TrayTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Tray> tray_;

  // Sends the context activation the icon would send. The menu pops up and is closed at once, so
  // later activations and cases start with no popup open. Returns null when no menu was built, as
  // when no texts are set.
  QMenu* rightClick() {
    tray_->activated(QSystemTrayIcon::Context);
    QMenu* menu = tray_->menu();
    if (menu) {
      menu->close();
    }
    return menu;
  }

 private Q_SLOTS:
  // Set once before any case. The exit cases then read the proxy mode back through gsettings.
  void initTestCase() { qputenv("ORVAN_SYSTEM_PROXY", "gnome"); }

  // Each case gets a fresh tray, disconnected and in English, with the three areas and none
  // chosen. The rebuild mark is set, so the first right-click builds.
  void init() {
    tray_ = std::make_unique<Tray>();
    Global::_vpnState = VpnState::disconnected;
    Global::localizations = &AppLocalizations::english();
    Global::trayNeedsRebuild = true;
    Profile::viewList = threeAreas;
    Profile::viewCode.clear();
    Profile::viewName.clear();
  }

  // The tray goes first. The globals are put back even when a case stopped at a failed check and
  // skipped its own resets.
  void cleanup() {
    tray_.reset();
    // What a case that failed half-way may have left.
    Global::windowManager = nullptr;
    Global::setAppWindow(nullptr);
    Global::_vpnState = VpnState::disconnected;
    EngineCenter::setProxyManager(nullptr);
  }

  void theMenuFollowsTheStateAndTheLanguage_data() {
    QTest::addColumn<VpnState>("state");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QJsonArray>("areas");
    QTest::addColumn<QString>("viewName");
    QTest::addColumn<QString>("menu");
    // Connected hides the area submenu even with 美国 chosen. Areas are offered only while
    // disconnected.
    QTest::newRow("connected") << VpnState::connected << false << threeAreas
                               << QStringLiteral("美国")
                               << QStringLiteral("Show window|-|Stop service|-|Exit app");
    QTest::newRow("connected, Chinese")
        << VpnState::connected << true << threeAreas << QStringLiteral("美国")
        << QStringLiteral("显示窗口|-|停止加速|-|退出程序");
    QTest::newRow("disconnected, an area chosen")
        << VpnState::disconnected << false << threeAreas << QStringLiteral("美国")
        << QStringLiteral("Show window|-|Start service|Choose view[日本|美国*|新加坡]|-|Exit app");
    QTest::newRow("disconnected, none chosen, Chinese")
        << VpnState::disconnected << true << threeAreas << QString()
        << QStringLiteral("显示窗口|-|开启加速|选择线路[日本|美国|新加坡]|-|退出程序");
    QTest::newRow("disconnected, no areas: the submenu is there and empty")
        << VpnState::disconnected << true << QJsonArray() << QString()
        << QStringLiteral("显示窗口|-|开启加速|选择线路[]|-|退出程序");
    // Connecting, disconnecting and error all offer "Start service" without the submenu.
    QTest::newRow("connecting") << VpnState::connecting << false << threeAreas << QString()
                                << QStringLiteral("Show window|-|Start service|-|Exit app");
    QTest::newRow("disconnecting") << VpnState::disconnecting << false << threeAreas << QString()
                                   << QStringLiteral("Show window|-|Start service|-|Exit app");
    QTest::newRow("error") << VpnState::error << true << threeAreas << QString()
                           << QStringLiteral("显示窗口|-|开启加速|-|退出程序");
  }

  void theMenuFollowsTheStateAndTheLanguage() {
    QFETCH(VpnState, state);
    QFETCH(bool, chinese);
    QFETCH(QJsonArray, areas);
    QFETCH(QString, viewName);
    QFETCH(QString, menu);
    const AppLocalizations& texts =
        chinese ? AppLocalizations::chinese() : AppLocalizations::english();
    // The pure model is checked first. The same inputs then go through the globals to the menu the
    // tray really shows.
    const QList<TrayItem> model = trayMenuModel(state, areas, viewName, texts);
    QCOMPARE(describe(model), menu);

    // And the menu that is shown says the same.
    Global::_vpnState = state;
    Global::localizations = &texts;
    Profile::viewList = areas;
    Profile::viewName = viewName;
    QMenu* shown = rightClick();
    QVERIFY(shown);
    QCOMPARE(describe(shown), menu);
  }

  void entriesCarryTheirActionsAndAreaPictures() {
    const QList<TrayItem> model = trayMenuModel(
        VpnState::disconnected, threeAreas, QStringLiteral("日本"), AppLocalizations::english());
    // While disconnected the six entries are: show, separator, toggle, area submenu, separator,
    // exit. This is why indices 3 and 5 hold the submenu and the exit.
    QCOMPARE(model.size(), 6);
    QCOMPARE(model[0].action, TrayAction::showWindow);
    QCOMPARE(model[2].action, TrayAction::toggleService);
    QCOMPARE(model[5].action, TrayAction::exitApp);
    const QList<TrayItem>& picks = model[3].children;
    QCOMPARE(picks.size(), 3);
    for (const TrayItem& pick : picks) {
      QCOMPARE(pick.kind, TrayItem::Kind::checkbox);
      QCOMPARE(pick.action, TrayAction::pickArea);
      // The picture path is built from each area's code, e.g. jp gives assets/jp.jpg.
      QCOMPARE(pick.image, QStringLiteral("assets/%1.jpg").arg(pick.code));
    }
    QCOMPARE(picks[1].code, QStringLiteral("us"));

    Profile::viewName = QStringLiteral("日本");
    tray_->menuBuild();
    QAction* japan = findAction(tray_->menu(), QStringLiteral("日本"));
    tray_->menu()->close();
    QVERIFY(japan->isCheckable());
    QVERIFY(japan->isChecked());
    // The icon is checked only when that picture can be found, since a missing asset leaves no
    // icon to see.
    if (!Assets::path(QStringLiteral("assets/jp.jpg")).isEmpty()) {
      QVERIFY(!japan->icon().isNull());  // the area's picture beside its name
    }
  }

  void theMenuIsBuiltOnlyWhenMarkedAndOtherwiseShownAgain() {
    // Before a screen has chosen a language there are no texts: nothing shows, and the
    // mark stays for later.
    Global::localizations = nullptr;
    QVERIFY(!rightClick());
    QVERIFY(Global::trayNeedsRebuild);

    Global::changeLocalization(AppLocalizations::chinese());
    // Activated directly rather than through rightClick, so the menu is still open when its
    // visibility is checked.
    tray_->activated(QSystemTrayIcon::Context);
    QPointer<QMenu> first = tray_->menu();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QVERIFY(!Global::trayNeedsRebuild);
    first->close();
    // Kept so the next step can show that the same actions, not rebuilt ones, come back.
    const QList<QAction*> firstActions = first->actions();

    // A change the flag does not announce leaves the menu as it was.
    Global::_vpnState = VpnState::connecting;
    tray_->activated(QSystemTrayIcon::Context);
    QCOMPARE(tray_->menu(), first.data());
    QCOMPARE(tray_->menu()->actions(), firstActions);
    QVERIFY(first->isVisible());
    first->close();
    QCOMPARE(describe(first.data()),
             QStringLiteral("显示窗口|-|开启加速|选择线路[日本|美国|新加坡]|-|退出程序"));

    // The state machine marks it on connecting: the next right-click builds anew.
    Global::_vpnState = VpnState::connected;
    // Marks the menu for a rebuild, which the next right-click carries out.
    Global::trayRebuild();
    QMenu* second = rightClick();
    QVERIFY(second != first.data());
    QVERIFY(!Global::trayNeedsRebuild);
    QCOMPARE(describe(second), QStringLiteral("显示窗口|-|停止加速|-|退出程序"));
    // Polled, because the old menu may go only once the event loop has run.
    QTRY_VERIFY(first.isNull());  // the old menu goes

    // A new language marks it too.
    Global::changeLocalization(AppLocalizations::english());
    QCOMPARE(describe(rightClick()), QStringLiteral("Show window|-|Stop service|-|Exit app"));
  }

  void anAreaPickedFromTheMenuIsChosenForTheRun() {
    // Kept in a temporary file that is cleared first, so the contains checks below see only what
    // the pick wrote.
    QSettings prefs(QDir::temp().filePath(QStringLiteral("tray-prefs.ini")), QSettings::IniFormat);
    prefs.clear();
    Global::prefs = std::make_unique<QSettings>(prefs.fileName(), QSettings::IniFormat);
    CountingPage page;
    Global::currentState = &page;

    QMenu* menu = rightClick();
    findAction(menu, QStringLiteral("美国"))->trigger();
    QCOMPARE(Profile::viewCode, QStringLiteral("us"));
    QCOMPARE(Profile::viewName, QStringLiteral("美国"));
    QVERIFY(Global::trayNeedsRebuild);
    // Polled, because the page is rebuilt later from the event loop, not within the trigger.
    QTRY_COMPARE(page.builds, 1);  // the visible page shows the new area
    Global::prefs->sync();
    QVERIFY(!Global::prefs->contains(QStringLiteral("viewName")));  // for this run only
    QVERIFY(!Global::prefs->contains(QStringLiteral("viewCode")));

    QCOMPARE(
        describe(rightClick()),
        QStringLiteral("Show window|-|Start service|Choose view[日本|美国*|新加坡]|-|Exit app"));

    // An entry built while disconnected, clicked once a connect has begun, does nothing.
    QMenu* stale = tray_->menu();
    QDir().mkpath(QStringLiteral(ORVAN_BIN_DIR "/../screenshots"));
    QVERIFY(stale->grab().save(QStringLiteral(ORVAN_BIN_DIR "/../screenshots/tray-menu-en.png")));
    QMenu* areas = findAction(stale, QStringLiteral("Choose view"))->menu();
    // The submenu was never popped up, so it sizes itself before it is grabbed.
    areas->adjustSize();
    QVERIFY(areas->grab().save(QStringLiteral(ORVAN_BIN_DIR "/../screenshots/tray-areas-en.png")));
    Global::_vpnState = VpnState::connecting;
    // The pick is refused because the state is no longer disconnected, and the area stays 美国.
    findAction(stale, QStringLiteral("新加坡"))->trigger();
    QCOMPARE(Profile::viewName, QStringLiteral("美国"));
    QCOMPARE(Profile::viewCode, QStringLiteral("us"));

    // Cleared before the local page goes out of scope, so no global points at a dead page.
    Global::currentState = nullptr;
    Global::prefs.reset();
  }

  void aLeftClickShowsTheWindowAndNeverTheMenu() {
    QWidget window;
    WindowManager manager(&window);
    Global::windowManager = &manager;
    QVERIFY(!window.isVisible());
    // A middle click neither shows the window nor builds a menu.
    tray_->activated(QSystemTrayIcon::MiddleClick);  // ignored
    QVERIFY(!window.isVisible());
    tray_->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window.isVisible());
    // A left click builds no menu and leaves the rebuild mark set for the next right-click.
    QVERIFY(!tray_->menu());
    QVERIFY(Global::trayNeedsRebuild);

    // A quick second click, hidden in between, arrives as a double click: still shown.
    window.hide();
    tray_->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(window.isVisible());
    QVERIFY(!tray_->menu());

    // The menu's own entry does the same.
    window.hide();
    findAction(rightClick(), QStringLiteral("Show window"))->trigger();
    QVERIFY(window.isVisible());
    Global::windowManager = nullptr;
  }

  void withoutATrayHostThereIsNoIconAndNoFuss() {
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    tray_->init();
    QVERIFY(!tray_->icon());
    QVERIFY(!Global::trayIcon);
    // With no icon, reset has nothing to act on and must simply return.
    tray_->reset();  // nothing to retitle
  }

  void exitClosesTheProxyOnlyWhenConnectedAndEndsTheWindow_data() {
    QTest::addColumn<VpnState>("state");
    QTest::addColumn<QString>("modeAfter");
    // The expected modes are gsettings output and keep its quotes. Manual shows the settings
    // untouched; none shows that they were cleared.
    QTest::newRow("disconnected: the proxy settings are not touched")
        << VpnState::disconnected << QStringLiteral("'manual'");
    QTest::newRow("connected: the system proxy is removed first")
        << VpnState::connected << QStringLiteral("'none'");
  }

  void exitClosesTheProxyOnlyWhenConnectedAndEndsTheWindow() {
    QFETCH(VpnState, state);
    QFETCH(QString, modeAfter);
    // Pointed at the engine in every row, so the disconnected row proves the exit left the
    // settings alone.
    pointProxyAtEngine();
    QWidget window;
    WindowManager manager(&window);
    manager.setPreventClose(true);  // as start-up sets it: closing only hides
    Global::windowManager = &manager;
    window.show();
    Global::_vpnState = state;

    findAction(rightClick(), QStringLiteral("Exit app"))->trigger();
    // Polled, because the exit ends the window after the click returns.
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(proxyMode(), modeAfter);
    // Quitting does not move the state, e.g. connected stays connected.
    QCOMPARE(Global::_vpnState, state);
    Global::windowManager = nullptr;
    Global::_vpnState = VpnState::disconnected;
  }

  void anAreaCodeNamesAPictureOnlyWhenItIsAPlainCode_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("image");
    // A code gets a picture only if it is made of ASCII letters, digits, dashes and underscores.
    // Slashes, dots, spaces and other scripts give no path.
    QTest::newRow("letters") << "jp"
                             << "assets/jp.jpg";
    QTest::newRow("digits, dash and underscore") << "us-west_2"
                                                 << "assets/us-west_2.jpg";
    QTest::newRow("a way up") << "../remember"
                              << "";
    QTest::newRow("a way out") << "jp/../../../etc/hostname"
                               << "";
    QTest::newRow("an absolute path") << "/etc/hostname"
                                      << "";
    QTest::newRow("a space") << "j p"
                             << "";
    QTest::newRow("letters of another script") << "日本"
                                               << "";
    QTest::newRow("nothing") << ""
                             << "";
  }

  void anAreaCodeNamesAPictureOnlyWhenItIsAPlainCode() {
    QFETCH(QString, code);
    QFETCH(QString, image);
    const QList<TrayItem> model =
        trayMenuModel(VpnState::disconnected,
                      QJsonArray{QJsonObject{{QStringLiteral("code"), code},
                                             {QStringLiteral("name"), QStringLiteral("区")}}},
                      QString(), AppLocalizations::english());
    // A single area while disconnected, so index 3 is the area submenu and child 0 is that area.
    QCOMPARE(model.at(3).children.at(0).image, image);
    QCOMPARE(model.at(3).children.at(0).code, code);
  }

  void exitEndsTheApplicationEvenWhenTheSettingsCannotBePutBack_data() {
    QTest::addColumn<bool>("withWindow");
    QTest::newRow("the window is destroyed") << true;
    QTest::newRow("before there is a window") << false;
  }

  void exitEndsTheApplicationEvenWhenTheSettingsCannotBePutBack() {
    QFETCH(bool, withWindow);
    EngineCenter::setProxyManager(std::make_unique<RefusingSystemProxy>());
    QWidget window;
    window.resize(420, 760);
    // Registered as the app window so the refusal can be shown there as a toast.
    Global::setAppWindow(&window);
    WindowManager manager(&window);
    // Without a window manager the exit must still end the loop, for a window that was never
    // handed over.
    if (withWindow) {
      manager.setPreventClose(true);  // as start-up sets it: closing only hides
      Global::windowManager = &manager;
    }
    window.show();
    Global::_vpnState = VpnState::connected;

    // The exit is clicked once; a loop that has not ended after a while ends with 1.
    QTimer::singleShot(0, this,
                       [this] { findAction(rightClick(), QStringLiteral("Exit app"))->trigger(); });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    connect(&failsafe, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    // After 15 seconds a loop that never ended returns 1 instead of hanging the run, and the
    // comparison fails.
    failsafe.start(15000);
    QCOMPARE(QApplication::exec(), 0);
    failsafe.stop();
    if (withWindow) {
      QVERIFY(!window.isVisible());
    }
    // Even though the exit went through, the refusal from the proxy still reaches the user as a
    // toast.
    QCOMPARE(takeToastText(window), RefusingSystemProxy::refusal());
  }
};

// QTEST_MAIN supplies the QApplication, which the menus, the grabs and exec need.
QTEST_MAIN(TrayTest)
#include "tray_test.moc"
