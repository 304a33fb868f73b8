// The account page clicked for real against the local stand-in of the backend and the
// real engine: its start request, the rows (with the manual-address row while no host
// answers), the language sheet relabelling the whole interface, launch at login writing
// the real autostart entry, customer service, the remember-me page, and the three account
// dialogs with their checks and what follows them. Screenshots of every screen, sheet and
// dialog in both languages go to screenshots/.
#include "pages/mine_page.h"
#include "app/custom_theme.h"
#include "app/toast_overlay.h"
#include "backend/backend_fixture.h"
#include "backend/http_request.h"
#include "engine/engine_center.h"
#include "pages/account_dialogs.h"
#include "pages/language_sheet.h"
#include "pages/manual_address_dialog.h"
#include "pages/my_home.h"
#include "pages/remember_me.h"
#include "support/await_task.h"
#include "support/client_window.h"
#include "support/loopback_service.h"
#include "support/page_test_support.h"
#include "support/real_engine.h"
#include "support/test_values.h"
#include "widgets/dialog_field.h"
#include "widgets/title_bar.h"
#include "widgets/toggle_switch.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

QJsonObject backendConfig() {
  const QJsonObject credentials = loopbackService();
  return {
      {QStringLiteral("areas"),
       QJsonArray{QJsonObject{{QStringLiteral("code"), QStringLiteral("jp")},
                              {QStringLiteral("name"), QStringLiteral("日本")}}}},
      {QStringLiteral("kefu_url"), QStringLiteral("https://orvan.example/support")},
      {QStringLiteral("app"), QJsonObject{{QStringLiteral("version"), QStringLiteral("20250301")},
                                          {QStringLiteral("upgrade"), true}}},
      {QStringLiteral("services"), QJsonObject{{QStringLiteral("*"), credentials}}}};
}

QString autostartEntry() {
  return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/orvan.desktop");
}

// Clears the line first so each call replaces what was typed, then types key by key so the field's
// maxLength applies as it would to a user: "alice-in-wonderland" in the ten-character user field
// leaves "alice-in-w".
void type(DialogField* field, const QString& text) {
  field->line()->clear();
  QTest::keyClicks(field->line(), text);
}

}  // namespace

class MinePageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<BackendFixture> fixture_;
  // Started by the fixture with one instance; every test addresses it as index 0 for its base URL,
  // request log and injected replies.
  std::unique_ptr<DemoBackend> backend_;
  // Rebuilt in init and dropped in cleanup, so each test function starts on a fresh window with no
  // page stack, overlays or toasts left over.
  std::unique_ptr<ClientWindow> client_;
  // Handed to Global::trayIcon in initTestCase so the language test can read the tooltip the
  // client writes after a switch.
  std::unique_ptr<QSystemTrayIcon> tray_;
  // Registered as the https URL handler, so an address the client opens is only recorded in
  // `opened`; init empties that list before each test.
  UrlRecorder browser_;

  // Unchecked cast of the top of the page stack; it holds only while MyHome is on top, not while
  // RememberMe is pushed over it.
  MyHome& shell() { return *static_cast<MyHome*>(client_->navigator().current()); }
  // The shell's current page as MinePage; valid only after openTab has selected the account tab.
  MinePage& page() { return *static_cast<MinePage*>(shell().page()); }

  // The account tab, as a click on the bottom navigation makes it; `loaded` is what the
  // profile says by then (the home tab before it has started its own requests).
  MinePage& openTab(bool loaded = false) {
    client_->navigator().push(std::make_unique<MyHome>());
    // With true, selecting the tab makes the start request checked in the start-request test; init
    // leaves it false, so other tests open the tab without any request.
    Profile::profileLoaded = loaded;
    shell().select(MyHome::mineTab);
    // Lets queued events and deferred layout run, so the returned page already shows its rows and
    // labels.
    ClientWindow::settle();
    return page();
  }

  // Reads one toast and deletes it, so a later findChild sees only a newer toast; with no toast
  // present it returns "" and deletes nothing.
  QString takeToast() {
    auto* toast = client_->window().findChild<ToastOverlay*>();
    const QString text = toast ? toast->text() : QString();
    delete toast;
    return text;
  }

  // The text of the next toast within `timeout` ms, or "" when none came.
  QString nextToast(int timeout = 10000) {
    // Polls every 20 ms until a ToastOverlay appears; the default of 10000 ms covers a full round
    // trip to the backend before the reply's message is shown.
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
      if (client_->window().findChild<ToastOverlay*>() != nullptr) {
        return takeToast();
      }
      QTest::qWait(20);
    }
    return {};
  }

  // Closed overlays stay as hidden children of the window, so only a visible one counts; tests
  // compare the returned pointer to check that the same dialog is still up.
  template <typename Overlay>
  Overlay* shown() {
    for (Overlay* overlay : client_->window().findChildren<Overlay*>()) {
      if (overlay->isVisible()) {
        return overlay;
      }
    }
    return nullptr;
  }

  void clickRow(QWidget* row) {
    // Rows are plain widgets rather than buttons, so the click goes to the row itself at its
    // middle point.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
  }

  void connectThroughEngine() {
    // Global::wantProxy flips the connection; cleanup calls it once more to go back to
    // disconnected.
    awaitTask(Global::wantProxy());
    // Reaching the connected state can take a countdown, hence up to 5 s of retries; proxyOpen
    // then confirms the engine itself opened the proxy.
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 5000);
    QVERIFY(EngineCenter::proxyOpen);
  }

  // Registers the device on its own account, whatever an earlier test bound it to (the
  // stand-in keeps its accounts for the whole program).
  void registerDevice() {
    // The token must be set afterwards, as checked next; clearing the log leaves it holding only
    // what the test itself causes, so the start test sees exactly one /app/sec/fetch_info request.
    awaitTask(HttpRequest::requestAppInit(2));
    QVERIFY(!Profile::token.isEmpty());
    backend_->clearRequests(0);
  }

 private Q_SLOTS:
  // Runs once for the whole program: the engine, the backend, the launch-at-login object, the tray
  // and the URL handler are shared by every test, and init resets the state they leave behind.
  void initTestCase() {
    applyCustomDarkTheme(*qApp);
    // Chooses the desktop proxy backend before the engine starts; the account-change test reads
    // the desktop proxy mode back after a disconnect.
    qputenv("ORVAN_SYSTEM_PROXY", "gnome");
    startEngineWithTemplates();
    fixture_ = std::make_unique<BackendFixture>();
    backend_ = fixture_->start(1, backendConfig());
    QVERIFY(backend_->started());
    // The executable path given here is what the launch-at-login test finds inside the written
    // autostart entry.
    Profile::launchAtLogin =
        createLaunchAtLogin(QStringLiteral("orvan"), QStringLiteral("/opt/orvan/bin/orvan"));
    tray_ = std::make_unique<QSystemTrayIcon>();
    Global::trayIcon = tray_.get();
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser_, "open");
  }

  // Takes the https handler away before browser_ is destroyed with the test object.
  void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

  // Profile and Global are static and outlive each test function, so every value a test may change
  // is put back here before a new window is built.
  void init() {
    // One host, backend 0, and a fresh profile with no token; tests that need an account call
    // registerDevice.
    fixture_->resetProfile({backend_->baseUrl(0)});
    // Restores the served configuration and drops injected replies, so an error reply set by one
    // data row cannot answer the next.
    backend_->setConfig(backendConfig());
    backend_->clearFaults(0);
    backend_->clearRequests(0);
    Profile::profileLoaded = false;  // tests that want the start request turn it on
    Profile::language.clear();
    Profile::startupRun = false;
    // Also removes any autostart entry, which the launch-at-login test relies on when it first
    // checks that none exists.
    Profile::launchAtLogin->disable();
    Global::_vpnState = VpnState::disconnected;
    Global::appLocale = enLocale;
    Global::localizations = nullptr;
    browser_.opened.clear();
    // Built last, so the window is constructed under the reset locale and profile.
    client_ = std::make_unique<ClientWindow>();
  }

  void cleanup() {
    // Disconnects only when both the state and the engine say connected, so a test that ends while
    // connecting or disconnected is left as it is.
    if (Global::_vpnState == VpnState::connected && EngineCenter::proxyOpen) {
      awaitTask(Global::wantProxy());
      QTRY_COMPARE(Global::_vpnState, VpnState::disconnected);
    }
    // Drops any leftover toast, then the window; settle runs the deferred deletions before the
    // next init.
    takeToast();
    client_.reset();
    ClientWindow::settle();
  }

  // A device without a token first registers and then fetches its information; a registered one
  // only fetches.
  void theStartRequestRegistersOrRefreshes_data() {
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QStringList>("requests");
    QTest::newRow("no account yet: a registration")
        << false << QStringList{QStringLiteral("/app/init"), QStringLiteral("/app/sec/fetch_info")};
    QTest::newRow("an account: its information")
        << true << QStringList{QStringLiteral("/app/sec/fetch_info")};
  }

  void theStartRequestRegistersOrRefreshes() {
    QFETCH(bool, registered);
    QFETCH(QStringList, requests);
    if (registered) {
      registerDevice();
    }
    MinePage& mine = openTab(true);
    // The full path list is compared in order, so an extra, missing or reordered request fails the
    // row.
    QTRY_COMPARE_WITH_TIMEOUT(requestPaths(backend_->requests(0)), requests, 10000);
    // The page shows what the requests brought at its next refresh.
    QTRY_COMPARE(mine.userLabel()->text(), QStringLiteral("User: ") + Profile::userName);
    QVERIFY(!Profile::userName.isEmpty());
    // The version string the backend configuration serves.
    QTRY_COMPARE(mine.versionLabel()->text(), QStringLiteral("20250301"));
    QCOMPARE(Global::currentState.data(), &mine);
    // Global::currentState and Global::currentPage name the shown page; the account tab sets page
    // 3 here, and RememberMe sets 5.
    QCOMPARE(Global::currentPage, 3);
  }

  void aUserNameFromTheBackendIsShownAsItIs() {
    // What a screen reader reads is what the label draws: markup in a name stays text.
    Profile::userName = QStringLiteral("<b>alice</b><img src=\"/etc/passwd\">");
    MinePage& mine = openTab();
    const QString shown =
        QAccessible::queryAccessibleInterface(mine.userLabel())->text(QAccessible::Name);
    QCOMPARE(shown, QStringLiteral("User: ") + Profile::userName);
  }

  // When no host answers, the manual-address row labelled "Upgrade" is put in front of the five
  // usual rows.
  void theRowsFollowTheHostsReachability_data() {
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("hosts answer: five rows")
        << false
        << QStringList{QStringLiteral("Contact"), QStringLiteral("Remember Me"),
                       QStringLiteral("Language"), QStringLiteral("Startup"),
                       QStringLiteral("Connect at start")};
    QTest::newRow("no host answered: the manual address first")
        << true << QStringList{QStringLiteral("Upgrade"),     QStringLiteral("Contact"),
                               QStringLiteral("Remember Me"), QStringLiteral("Language"),
                               QStringLiteral("Startup"),     QStringLiteral("Connect at start")};
  }

  void theRowsFollowTheHostsReachability() {
    QFETCH(bool, unreachable);
    QFETCH(QStringList, labels);
    MinePage& mine = openTab();
    if (unreachable) {
      // The real way there: a request that no host answers.
      Profile::hostList = {deadHost()};
      Profile::hostIndex = 0;
      QVERIFY(!awaitTask(HttpRequest::requestFetchInfo()).has_value());
      QVERIFY(Profile::hostsUnreachable);
      // Lets the page refresh after the flag changed, so the extra row is shown before the labels
      // are read.
      ClientWindow::settle();
    }
    QStringList shownLabels;
    // Only visible rows, in display order; hidden rows would not show up in the comparison.
    for (QWidget* row : mine.visibleRows()) {
      shownLabels.append(MinePage::rowLabel(row));
    }
    QCOMPARE(shownLabels, labels);
    QCOMPARE(mine.modifyPasswordButton()->text(), QStringLiteral("ModifyPassword"));
    QCOMPARE(mine.resumeAccountButton()->text(), QStringLiteral("ResumeAccount"));
    QCOMPARE(mine.switchButton()->text(), QStringLiteral("Switch"));
    client_->screenshot(QStringLiteral("account-page-") +
                        (unreachable ? QStringLiteral("unreachable") : QStringLiteral("rows")) +
                        QStringLiteral("-en"));
    // The locale is changed directly and the shell rebuilt, which relabels the rows without going
    // through the language sheet.
    Global::appLocale = zhLocale;
    shell().build();
    QCOMPARE(MinePage::rowLabel(mine.visibleRows().first()),
             unreachable ? QStringLiteral("手动更新") : QStringLiteral("联系客服"));
    client_->screenshot(QStringLiteral("account-page-") +
                        (unreachable ? QStringLiteral("unreachable") : QStringLiteral("rows")) +
                        QStringLiteral("-zh"));
  }

  // An empty choice means following the system and is labelled in the interface language; a named
  // language is always shown under its own name, whatever the interface language.
  void theLanguageRowNamesTheChoice_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QLocale>("interface");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zh in English")
        << QStringLiteral("zh") << enLocale << QStringLiteral("简体中文");
    QTest::newRow("en in Chinese") << QStringLiteral("en") << zhLocale << QStringLiteral("English");
    QTest::newRow("system in Chinese") << QString() << zhLocale << QStringLiteral("跟随系统");
    QTest::newRow("system in English") << QString() << enLocale << QStringLiteral("System");
  }

  void theLanguageRowNamesTheChoice() {
    QFETCH(QString, choice);
    QFETCH(QLocale, interface);
    QFETCH(QString, shown);
    Profile::language = choice;
    Global::appLocale = interface;
    MinePage& mine = openTab();
    QCOMPARE(mine.languageValue()->text(), shown);
  }

  void theLanguageSheetSwitchesTheWholeInterface() {
    MinePage& mine = openTab();
    clickRow(mine.languageRow());
    auto* sheet = shown<LanguageSheet>();
    QVERIFY(sheet != nullptr);
    // The sheet slides in, so its checks wait until the rise has reached 1.0.
    QTRY_COMPARE(sheet->risen(), 1.0);
    // Rises over the whole window from its bottom edge.
    QCOMPARE(sheet->geometry(), client_->window().rect());
    // QRect::bottom() is top + height - 1, so for a 760-pixel-high window the card's bottom edge
    // must be 759.
    QCOMPARE(sheet->card()->geometry().bottom(), client_->window().height() - 1);
    QCOMPARE(sheet->choiceButtons().size(), 3);
    QCOMPARE(sheet->choiceButtons().at(0)->text(), QStringLiteral("System"));
    QCOMPARE(sheet->choiceButtons().at(1)->text(), QStringLiteral("简体中文"));
    QCOMPARE(sheet->choiceButtons().at(2)->text(), QStringLiteral("English"));
    QCOMPARE(sheet->cancelButton()->text(), QStringLiteral("Cancel"));
    // With no language stored, the first choice is the current one and carries the main colour in
    // its style sheet; the others do not.
    QVERIFY(sheet->choiceButtons().at(0)->styleSheet().contains(Global::mainColor.name()));
    QVERIFY(!sheet->choiceButtons().at(1)->styleSheet().contains(Global::mainColor.name()));
    client_->screenshot(QStringLiteral("language-sheet-en"));

    // Cancel changes nothing.
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    // Cancel hides the sheet at once and leaves Profile::language empty.
    QVERIFY(sheet->isHidden());
    QVERIFY(Profile::language.isEmpty());

    // 简体中文: stored, and everything shown speaks Chinese at once.
    clickRow(mine.languageRow());
    sheet = shown<LanguageSheet>();
    QTest::mouseClick(sheet->choiceButtons().at(1), Qt::LeftButton);
    QVERIFY(sheet->isHidden());
    QCOMPARE(Profile::language, QStringLiteral("zh"));
    // The choice is written to the preferences as well as to the profile.
    QCOMPARE(Global::prefs->value(QStringLiteral("language")).toString(), QStringLiteral("zh"));
    ClientWindow::settle();
    QCOMPARE(mine.languageValue()->text(), QStringLiteral("简体中文"));
    QCOMPARE(MinePage::rowLabel(mine.contactRow()), QStringLiteral("联系客服"));
    QCOMPARE(shell().title()->text(), QStringLiteral("个人中心"));
    // The window title and the tray tooltip are relabelled too; for the tray menu only the
    // Global::trayNeedsRebuild flag is checked.
    QCOMPARE(client_->window().windowTitle(), QStringLiteral("Orvan加速器"));
    QCOMPARE(tray_->toolTip(), QStringLiteral("Orvan加速器\n未连接"));
    QVERIFY(Global::trayNeedsRebuild);

    clickRow(mine.languageRow());
    sheet = shown<LanguageSheet>();
    QTRY_COMPARE(sheet->risen(), 1.0);
    // Reopened after the switch, the sheet's own labels are now in Chinese.
    QCOMPARE(sheet->choiceButtons().at(0)->text(), QStringLiteral("跟随系统"));
    QCOMPARE(sheet->cancelButton()->text(), QStringLiteral("取消"));
    client_->screenshot(QStringLiteral("language-sheet-zh"));

    // And back to English.
    QTest::mouseClick(sheet->choiceButtons().at(2), Qt::LeftButton);
    ClientWindow::settle();
    QCOMPARE(Profile::language, QStringLiteral("en"));
    QCOMPARE(mine.languageValue()->text(), QStringLiteral("English"));
    QCOMPARE(MinePage::rowLabel(mine.contactRow()), QStringLiteral("Contact"));
    QCOMPARE(client_->window().windowTitle(), QStringLiteral("Orvan"));
    QCOMPARE(tray_->toolTip(), QStringLiteral("Orvan\nDisconnected"));
  }

  void launchAtLoginWritesAndRemovesTheAutostartEntry() {
    MinePage& mine = openTab();
    // init disabled launch at login, so no entry exists yet.
    QVERIFY(!QFile::exists(autostartEntry()));
    QTest::mouseClick(mine.startupSwitch(), Qt::LeftButton);
    QVERIFY(Profile::startupRun);
    QVERIFY(mine.startupSwitch()->isOn());
    QCOMPARE(Global::prefs->value(QStringLiteral("startupRun")).toBool(), true);
    QVERIFY(QFile::exists(autostartEntry()));
    QFile entry(autostartEntry());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // The entry written holds the executable path given to createLaunchAtLogin in initTestCase.
    QVERIFY(entry.readAll().contains("/opt/orvan/bin/orvan"));
    client_->screenshot(QStringLiteral("account-page-startup-on-en"));

    QTest::mouseClick(mine.startupSwitch(), Qt::LeftButton);
    QVERIFY(!Profile::startupRun);
    QVERIFY(!mine.startupSwitch()->isOn());
    QCOMPARE(Global::prefs->value(QStringLiteral("startupRun")).toBool(), false);
    QVERIFY(!QFile::exists(autostartEntry()));
    // Turning it on and off shows no toast; only a failure does.
    QVERIFY(takeToast().isEmpty());
  }

  void aLaunchAtLoginFailureIsToldAndTheSwitchShowsTheTruth() {
    // The autostart folder cannot be made: a file stands where it would go (root ignores
    // permissions, but not that).
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
    // Removes the folder and puts a plain file in its place, so creating the autostart folder
    // fails.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MinePage& mine = openTab();
    QTest::mouseClick(mine.startupSwitch(), Qt::LeftButton);
    // After the failure the profile, the switch and the preferences all read off, and the toast
    // carries the localized failure text.
    QVERIFY(!Profile::startupRun);
    QVERIFY(!mine.startupSwitch()->isOn());
    QCOMPARE(Global::prefs->value(QStringLiteral("startupRun")).toBool(), false);
    QCOMPARE(takeToast(), Global::l10n().startupFailed());
    // The blocking file is removed, so later tests can write the entry again.
    QVERIFY(QFile::remove(folder));
  }

  void customerServiceOpensTheBackendsAddress_data() {
    QTest::addColumn<bool>("refused");
    QTest::newRow("accepted: the page opens") << false;
    QTest::newRow("refused: nothing opens, the message shows") << true;
  }

  void customerServiceOpensTheBackendsAddress() {
    QFETCH(bool, refused);
    registerDevice();
    if (refused) {
      // An error reply with its own code and message for the customer-service request; the client
      // shows that message unchanged as a toast.
      backend_->setFault(0, {{QStringLiteral("path"), QStringLiteral("/app/sec/kefu_page")},
                             {QStringLiteral("mode"), QStringLiteral("code")},
                             {QStringLiteral("code"), 3001},
                             {QStringLiteral("message"), QStringLiteral("客服休息中")}});
    }
    MinePage& mine = openTab();
    clickRow(mine.contactRow());
    QTRY_COMPARE_WITH_TIMEOUT(backend_->requestsTo(0, QStringLiteral("/app/sec/kefu_page")).size(),
                              1, 10000);
    if (refused) {
      QCOMPARE(nextToast(), QStringLiteral("客服休息中"));
      // A short wait, so an address opened late would already be recorded when the list is checked
      // to be empty.
      QTest::qWait(200);
      QVERIFY(browser_.opened.isEmpty());
    } else {
      // On success the address opened is the kefu_url from backendConfig.
      QTRY_COMPARE(browser_.opened,
                   QList<QUrl>{QUrl(QStringLiteral("https://orvan.example/support"))});
    }
  }

  void theRememberMePage() {
    MinePage& mine = openTab();
    clickRow(mine.rememberRow());
    ClientWindow::settle();
    auto* remember = qobject_cast<RememberMe*>(client_->navigator().current());
    QVERIFY(remember != nullptr);
    // While RememberMe is shown, no page is named in Global::currentState, and Global::currentPage
    // is 5.
    QVERIFY(Global::currentState.isNull());
    QCOMPARE(Global::currentPage, 5);
    QCOMPARE(remember->titleBar()->title()->text(), QStringLiteral("Remember Me"));
    QCOMPARE(remember->titleBar()->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(remember->titleBar()->title()->palette().color(QPalette::WindowText),
             QColor(Qt::black));
    QCOMPARE(remember->titleBar()->height(), 56);

    // The picture covers the window, proportions kept; it follows a resize.
    const auto covers = [&](QSize window) {
      const QRectF drawn = remember->pictureRect();
      QVERIFY(drawn.width() >= window.width() - 0.5 && drawn.height() >= window.height() - 0.5);
      QVERIFY(qAbs(drawn.width() / drawn.height() - 720.0 / 1280.0) < 0.001);
      QVERIFY(qAbs(drawn.width() - window.width()) < 0.5 ||
              qAbs(drawn.height() - window.height()) < 0.5);
    };
    covers(client_->window().size());
    client_->screenshot(QStringLiteral("remember-me-en"));
    // In 800×500 the width decides instead: 800 wide gives about 1422.2 high, which covers 500.
    client_->resize({800, 500});
    covers({800, 500});
    client_->screenshot(QStringLiteral("remember-me-wide-en"));
    // Puts the window at 420×760 for the rest of the test.
    client_->resize({420, 760});

    // No page is refreshed while it is shown.
    Global::setState();
    ClientWindow::settle();
    // The refresh request leaves Global::currentPage at 5, RememberMe's value.
    QCOMPARE(Global::currentPage, 5);

    Global::appLocale = zhLocale;
    // Only RememberMe is rebuilt, which is enough to relabel its title.
    remember->build();
    QCOMPARE(remember->titleBar()->title()->text(), QStringLiteral("记住Orvan"));
    client_->screenshot(QStringLiteral("remember-me-zh"));

    QTest::mouseClick(remember->titleBar()->backButton(), Qt::LeftButton);
    ClientWindow::settle();
    // Back returns to the shell alone on the stack, and the account page is again the current
    // state.
    QCOMPARE(client_->navigator().depth(), std::size_t{1});
    QCOMPARE(Global::currentState.data(), &page());
  }

  // "%1" stands for the host and port of backend 0; a row beginning with "refused " makes that
  // backend answer the check with an error code and message, which the toast then shows.
  void theManualAddressDialog_data() {
    QTest::addColumn<QString>("typed");         // "%1": the stand-in's host and port
    QTest::addColumn<QString>("expectedHost");  // "" when the host list is to stay as it was
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("toast");  // "" for none
    const QString plainHttpEn = QStringLiteral(
        "This address cannot be used: please enter an https:// address (plain http:// only "
        "for this computer).");
    const QString plainHttpZh =
        QStringLiteral("此地址不可用：请输入 https:// 开头的地址（http:// 仅限本机使用）。");
    // Five characters, trimmed or not, are not accepted: the dialog stays open with no request and
    // no toast.
    QTest::newRow("five characters do nothing")
        << QStringLiteral("abcde") << QString() << false << false << QString();
    QTest::newRow("five characters within spaces do nothing")
        << QStringLiteral("  abcde   ") << QString() << false << false << QString();
    QTest::newRow("a bare host gets https")
        << QStringLiteral("%1") << QStringLiteral("https://%1") << true << false << QString();
    QTest::newRow("spaces around are trimmed")
        << QStringLiteral("  %1 ") << QStringLiteral("https://%1") << true << false << QString();
    QTest::newRow("a scheme is kept") << QStringLiteral("https://%1")
                                      << QStringLiteral("https://%1") << true << false << QString();
    QTest::newRow("a refusal keeps the old list") << QStringLiteral("refused %1") << QString()
                                                  << false << false << QStringLiteral("地址已停用");
    // Port 1 on the local machine does not answer; the try fails without a toast and the old list
    // comes back.
    QTest::newRow("an address that does not answer keeps the old list")
        << QStringLiteral("127.0.0.1:1") << QString() << false << false << QString();
    // Plain http is accepted only for this computer, so any other address with http, or any other
    // scheme, gets the localized refusal before a request is made.
    QTest::newRow("plain http elsewhere is refused, in English")
        << QStringLiteral("http://192.0.2.7:8080") << QString() << false << false << plainHttpEn;
    QTest::newRow("plain http elsewhere is refused, in Chinese")
        << QStringLiteral("http://192.0.2.7") << QString() << false << true << plainHttpZh;
    QTest::newRow("another scheme is refused")
        << QStringLiteral("xhttp://127.0.0.1:1") << QString() << false << false << plainHttpEn;
  }

  // hostFor trims whitespace (tabs included), lowercases the scheme, keeps http or https, and adds
  // https only when no scheme is given; "http" inside a host name is not taken as a scheme.
  void theHostEntryOfATypedAddress_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("entry");
    QTest::newRow("a bare host") << QStringLiteral("api.example.com")
                                 << QStringLiteral("https://api.example.com");
    QTest::newRow("spaces around") << QStringLiteral(" \tapi.example.com:8443  ")
                                   << QStringLiteral("https://api.example.com:8443");
    QTest::newRow("https in capitals")
        << QStringLiteral("HTTPS://api.example.com") << QStringLiteral("https://api.example.com");
    QTest::newRow("http in mixed case")
        << QStringLiteral("Http://127.0.0.1:8080") << QStringLiteral("http://127.0.0.1:8080");
    QTest::newRow("http inside a host name is no scheme")
        << QStringLiteral("myhttp.example.com") << QStringLiteral("https://myhttp.example.com");
  }

  void theHostEntryOfATypedAddress() {
    QFETCH(QString, typed);
    QFETCH(QString, entry);
    QCOMPARE(ManualAddressDialog::hostFor(typed), entry);
  }

  void theManualAddressDialog() {
    QFETCH(QString, typed);
    QFETCH(QString, expectedHost);
    QFETCH(bool, closes);
    QFETCH(bool, chinese);
    QFETCH(QString, toast);
    registerDevice();
    if (chinese) {
      Global::appLocale = zhLocale;
    }
    const QString hostAndPort = QUrl(backend_->baseUrl(0)).authority();
    // "refused " is eight characters, so mid(8) turns "refused %1" into "%1".
    const bool refusal = typed.startsWith(QLatin1String("refused "));
    if (refusal) {
      typed = typed.mid(8);
      backend_->setFault(0, {{QStringLiteral("path"), QStringLiteral("/app/sec/fetch_info")},
                             {QStringLiteral("mode"), QStringLiteral("code")},
                             {QStringLiteral("code"), 3002},
                             {QStringLiteral("message"), QStringLiteral("地址已停用")}});
    }
    typed.replace(QLatin1String("%1"), hostAndPort);
    expectedHost.replace(QLatin1String("%1"), hostAndPort);
    // Offered because nothing answered.
    Profile::hostList = {deadHost()};
    QVERIFY(!awaitTask(HttpRequest::requestFetchInfo()).has_value());
    // The list that must be back in place after a failed try.
    const QStringList hostsBefore = Profile::hostList;
    MinePage& mine = openTab();
    clickRow(mine.manualRow());
    auto* dialog = shown<ManualAddressDialog>();
    QVERIFY(dialog != nullptr);
    if (!chinese) {
      QCOMPARE(dialog->title(), QStringLiteral("Upgrade"));
      QCOMPARE(dialog->addressField()->label()->text(), QStringLiteral("URL:"));
      QCOMPARE(dialog->addressField()->line()->placeholderText(),
               QStringLiteral("Get url from service"));
    }
    // The field limits input to 40 characters, and every typed value in the data stays below that.
    QCOMPARE(dialog->addressField()->line()->maxLength(), 40);
    type(dialog->addressField(), typed);
    // Clears the earlier failed request, so only what the OK click causes is counted.
    backend_->clearRequests(0);
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    if (closes) {
      QTRY_VERIFY_WITH_TIMEOUT(dialog == nullptr || !shown<ManualAddressDialog>(), 10000);
      // The typed address replaces the whole host list, as its only entry and the current one.
      QCOMPARE(Profile::hostList, QStringList{expectedHost});
      QCOMPARE(Profile::hostIndex, 0);
      // Not stored: the next start asks the built-in host again.
      QVERIFY(
          !Global::prefs->value(QStringLiteral("hostList")).toStringList().contains(expectedHost));
      // Exactly one request follows the OK click: the information fetch that proves the typed
      // address answers.
      QCOMPARE(requestPaths(backend_->requests(0)),
               QStringList{QStringLiteral("/app/sec/fetch_info")});
      ClientWindow::settle();
      QVERIFY(!Profile::hostsUnreachable);
      // Once a host has answered, the extra row goes and the five usual rows remain.
      QCOMPARE(mine.visibleRows().size(), 5);  // the row goes once a host answers
    } else {
      // Whatever was tried, the list that was there stays once the try is over.
      QTest::qWait(refusal ? 1500 : 300);
      QTRY_COMPARE_WITH_TIMEOUT(Profile::hostList, hostsBefore, 10000);
      // A second check after a pause catches a late reply that would change the list again.
      QTest::qWait(300);
      QCOMPARE(Profile::hostList, hostsBefore);
      QCOMPARE(shown<ManualAddressDialog>(), dialog);
      // The field keeps exactly what was typed, spaces included; only the address used is trimmed.
      QCOMPARE(dialog->addressField()->text(), typed);
      QCOMPARE(takeToast(), toast);
    }
  }

  void theLoginDialog() {
    registerDevice();
    const QString deviceUser = Profile::userName;
    MinePage& mine = openTab();
    QTest::mouseClick(mine.switchButton(), Qt::LeftButton);
    auto* dialog = shown<LoginDialog>();
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->title(), QStringLiteral("Switch"));
    QCOMPARE(dialog->userField()->label()->text(), QStringLiteral("Username:"));
    QCOMPARE(dialog->userField()->line()->placeholderText(),
             QStringLiteral("Please input username."));
    // The user field takes 10 characters and the password field 15.
    QCOMPARE(dialog->userField()->line()->maxLength(), 10);
    QCOMPARE(dialog->passwordField()->label()->text(), QStringLiteral("Password:"));
    QCOMPARE(dialog->passwordField()->line()->maxLength(), 15);
    QCOMPARE(dialog->passwordField()->line()->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog->okButton()->text(), QStringLiteral("OK"));
    QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Cancel"));

    // Typing stops at the field's length; an empty password sends nothing.
    type(dialog->userField(), QStringLiteral("alice-in-wonderland"));
    QCOMPARE(dialog->userField()->text(), QStringLiteral("alice-in-w"));
    type(dialog->userField(), QStringLiteral("alice"));
    // With the password still empty, OK sends no /app/login request and the dialog stays.
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QTest::qWait(200);
    QVERIFY(backend_->requestsTo(0, QStringLiteral("/app/login")).isEmpty());
    QCOMPARE(shown<LoginDialog>(), dialog);

    // A refused login keeps the dialog and what was typed.
    type(dialog->passwordField(), QStringLiteral("wrong"));
    client_->screenshot(QStringLiteral("login-dialog-en"));
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(backend_->requestsTo(0, QStringLiteral("/app/login")).size(), 1,
                              10000);
    // A refused login shows some toast, keeps both fields as typed and leaves the device account
    // in the profile.
    QVERIFY(!nextToast().isEmpty());
    QCOMPARE(shown<LoginDialog>(), dialog);
    QCOMPARE(dialog->userField()->text(), QStringLiteral("alice"));
    QCOMPARE(dialog->passwordField()->text(), QStringLiteral("wrong"));
    QCOMPARE(Profile::userName, deviceUser);

    // A "success" that names no account is a refusal: the dialog stays and says so.
    backend_->setFault(0, {{QStringLiteral("path"), QStringLiteral("/app/login")},
                           {QStringLiteral("mode"), QStringLiteral("code")},
                           {QStringLiteral("code"), 0},
                           {QStringLiteral("times"), 1}});
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QCOMPARE(nextToast(), Global::l10n().accountMissing());
    QCOMPARE(shown<LoginDialog>(), dialog);
    QCOMPARE(Profile::userName, deviceUser);

    // While connected, an accepted login ends the connection made under the old account.
    connectThroughEngine();
    type(dialog->passwordField(), QStringLiteral("wonderland"));
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!shown<LoginDialog>(), 10000);
    QCOMPARE(Profile::userName, QStringLiteral("alice"));
    QCOMPARE(Profile::password, QStringLiteral("wonderland"));
    // The engine's proxy is closed at once, while the state reaches disconnected within the retry
    // window.
    QVERIFY(!EngineCenter::proxyOpen);
    QTRY_COMPARE(Global::_vpnState, VpnState::disconnected);
    ClientWindow::settle();
    QCOMPARE(mine.userLabel()->text(), QStringLiteral("User: alice"));
  }

  void aLoginWhileDisconnectedStartsNothing() {
    registerDevice();
    MinePage& mine = openTab();
    QTest::mouseClick(mine.switchButton(), Qt::LeftButton);
    auto* dialog = shown<LoginDialog>();
    type(dialog->userField(), QStringLiteral("alice"));
    type(dialog->passwordField(), QStringLiteral("wonderland"));
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!shown<LoginDialog>(), 10000);
    QCOMPARE(Global::_vpnState, VpnState::disconnected);
    QVERIFY(!EngineCenter::proxyOpen);
    // No connection is started after a login, so no service list is requested.
    QVERIFY(backend_->requestsTo(0, QStringLiteral("/app/sec/fetch_service")).isEmpty());
  }

  void anAccountChangeEndsAConnectStillUnderWay_data() {
    QTest::addColumn<bool>("login");  // else a return to the device account
    QTest::newRow("a login") << true;
    QTest::newRow("a return to the device account") << false;
  }

  void anAccountChangeEndsAConnectStillUnderWay() {
    QFETCH(bool, login);
    registerDevice();
    // For the return case the device is first logged into another account, so there is one to
    // leave.
    if (!login) {
      awaitTask(
          HttpRequest::requestAppLogin(QStringLiteral("alice"), QStringLiteral("wonderland")));
    }
    MinePage& mine = openTab();
    bool connectDone = false;
    // The coroutine begins at once and runs until its first suspension; `connecting` keeps the
    // task alive in this scope, and connectDone is set only when wantProxy has finished.
    [[maybe_unused]] auto connecting = [](bool* done) -> QCoro::Task<> {
      co_await Global::wantProxy();
      *done = true;
    }(&connectDone);
    // The account changes during the connect's countdown.
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connecting, 5000);

    if (login) {
      QTest::mouseClick(mine.switchButton(), Qt::LeftButton);
      auto* dialog = shown<LoginDialog>();
      QVERIFY(dialog != nullptr);
      type(dialog->userField(), QStringLiteral("alice"));
      type(dialog->passwordField(), QStringLiteral("wonderland"));
      QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(!shown<LoginDialog>(), 10000);
    } else {
      QTest::mouseClick(mine.resumeAccountButton(), Qt::LeftButton);
      auto* dialog = shown<ResumeAccountDialog>();
      QVERIFY(dialog != nullptr);
      QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(!shown<ResumeAccountDialog>(), 10000);
    }
    // The connect's coroutine must finish rather than hang once the account has changed.
    QTRY_VERIFY_WITH_TIMEOUT(connectDone, 15000);
    // The old account's server carries nothing, now or once the countdown would be over.
    QTest::qWait(2000);
    QCOMPARE(Global::_vpnState, VpnState::disconnected);
    QVERIFY(!EngineCenter::proxyOpen);
    // The desktop proxy mode is compared with quotes, as gnomeProxySetting returns it.
    QCOMPARE(gnomeProxySetting(QStringLiteral("mode")), QStringLiteral("'none'"));
  }

  void changingThePasswordNeverTouchesTheConnection() {
    registerDevice();
    connectThroughEngine();
    MinePage& mine = openTab();
    QTest::mouseClick(mine.modifyPasswordButton(), Qt::LeftButton);
    auto* dialog = shown<ChangePasswordDialog>();
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->title(), QStringLiteral("ModifyPassword"));
    QCOMPARE(dialog->passwordField()->label()->text(), QStringLiteral("New password:"));
    QCOMPARE(dialog->passwordField()->line()->placeholderText(),
             QStringLiteral("Please input new password."));
    QCOMPARE(dialog->passwordField()->line()->echoMode(), QLineEdit::Password);
    // Empty: nothing sent.
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QTest::qWait(200);
    QVERIFY(backend_->requestsTo(0, QStringLiteral("/app/sec/modify_password")).isEmpty());
    type(dialog->passwordField(), QStringLiteral("654321"));
    client_->screenshot(QStringLiteral("change-password-dialog-en"));
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!shown<ChangePasswordDialog>(), 10000);
    QCOMPARE(Profile::password, QStringLiteral("654321"));
    // The password is updated, and the connection stays up and the proxy open.
    QCOMPARE(Global::_vpnState, VpnState::connected);
    QVERIFY(EngineCenter::proxyOpen);
  }

  void returningToTheDeviceAccount_data() {
    QTest::addColumn<bool>("reachable");
    QTest::newRow("accepted while connected: the connection ends") << true;
    QTest::newRow("no backend: closes, the account stays") << false;
  }

  void returningToTheDeviceAccount() {
    QFETCH(bool, reachable);
    registerDevice();
    const QString deviceUser = Profile::userName;
    // Logs in as a second account, so the return has one to leave.
    awaitTask(HttpRequest::requestAppLogin(QStringLiteral("alice"), QStringLiteral("wonderland")));
    QCOMPARE(Profile::userName, QStringLiteral("alice"));
    if (reachable) {
      connectThroughEngine();
    } else {
      // With only a dead host, the return cannot reach the backend.
      Profile::hostList = {deadHost()};
    }
    MinePage& mine = openTab();
    QTest::mouseClick(mine.resumeAccountButton(), Qt::LeftButton);
    auto* dialog = shown<ResumeAccountDialog>();
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->message(), QStringLiteral("Are you sure to resume account?"));
    QVERIFY(dialog->title().isEmpty());
    client_->screenshot(QStringLiteral("resume-account-dialog-en"));
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    // The dialog closes in both cases; 15 s covers the tries against the dead host.
    QTRY_VERIFY_WITH_TIMEOUT(!shown<ResumeAccountDialog>(), 15000);
    if (reachable) {
      QCOMPARE(Profile::userName, deviceUser);
      // An accepted return clears the stored password and ends a running connection.
      QVERIFY(Profile::password.isEmpty());
      QVERIFY(!EngineCenter::proxyOpen);
      QTRY_COMPARE(Global::_vpnState, VpnState::disconnected);
    } else {
      // When no backend answered, the logged-in account and its password stay.
      QCOMPARE(Profile::userName, QStringLiteral("alice"));
      QCOMPARE(Profile::password, QStringLiteral("wonderland"));
    }
  }

  void cancelClosesEachDialogAndDoesNothingElse() {
    registerDevice();
    MinePage& mine = openTab();
    // All three buttons open an AlertDialog, whose second action is Cancel.
    const QList<std::pair<QAbstractButton*, QString>> openers{
        {mine.switchButton(), QStringLiteral("login")},
        {mine.modifyPasswordButton(), QStringLiteral("password")},
        {mine.resumeAccountButton(), QStringLiteral("resume")}};
    for (const auto& [opener, name] : openers) {
      QTest::mouseClick(opener, Qt::LeftButton);
      auto* dialog = shown<AlertDialog>();
      QVERIFY2(dialog != nullptr, qPrintable(name));
      // A click beside the card does not throw the dialog away.
      clickWindowAt(client_->window(), QPoint(3, 3));
      QCOMPARE(shown<AlertDialog>(), dialog);
      QTest::mouseClick(dialog->actions().at(1), Qt::LeftButton);
      QVERIFY(dialog->isHidden());
    }
    QTest::qWait(200);
    // Cancel sends nothing: registerDevice emptied the log, and opening the tab without
    // profileLoaded makes no request.
    QVERIFY(backend_->requests(0).isEmpty());
  }

  void screenshotsOfTheDialogsInChinese() {
    Global::appLocale = zhLocale;
    // Set directly, so the manual-address row is there without first failing a request.
    Profile::hostsUnreachable = true;
    MinePage& mine = openTab();
    QCOMPARE(mine.switchButton()->text(), QStringLiteral("切换"));
    QCOMPARE(mine.userLabel()->text().left(4), QStringLiteral("用户: "));
    // Each entry opens its dialog by a button, or by a row when the button is null, and gives the
    // screenshot name and the expected title; the resume dialog has no title.
    const QList<std::tuple<QAbstractButton*, QWidget*, QString, QString>> openers{
        {mine.switchButton(), nullptr, QStringLiteral("login-dialog-zh"), QStringLiteral("切换")},
        {mine.modifyPasswordButton(), nullptr, QStringLiteral("change-password-dialog-zh"),
         QStringLiteral("修改密码")},
        {mine.resumeAccountButton(), nullptr, QStringLiteral("resume-account-dialog-zh"),
         QString()},
        {nullptr, mine.manualRow(), QStringLiteral("manual-address-dialog-zh"),
         QStringLiteral("手动更新")}};
    for (const auto& [button, row, name, title] : openers) {
      if (button != nullptr) {
        QTest::mouseClick(button, Qt::LeftButton);
      } else {
        clickRow(row);
      }
      auto* dialog = shown<AlertDialog>();
      QVERIFY(dialog != nullptr);
      QCOMPARE(dialog->title(), title);
      QCOMPARE(dialog->actions().at(0)->text(), QStringLiteral("确认"));
      QCOMPARE(dialog->actions().at(1)->text(), QStringLiteral("取消"));
      client_->screenshot(name);
      QTest::mouseClick(dialog->actions().at(1), Qt::LeftButton);
    }
    // The dialog opened last is left up for the English screenshot; cleanup's window reset removes
    // it.
    Global::appLocale = enLocale;
    shell().build();
    clickRow(mine.manualRow());
    client_->screenshot(QStringLiteral("manual-address-dialog-en"));
  }
};

// The moc output must be included, because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(MinePageTest)
#include "mine_page_test.moc"
