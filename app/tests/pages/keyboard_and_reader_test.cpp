// The client with the keyboard alone and as a screen reader sees it, on the real widgets
// against the local stand-in of the backend and the real engine, in both languages: Tab
// walks each screen in reading order; Space and Enter work the connect control, the rows,
// the switches and the tabs; Escape goes back from the area list and closes dialogs and
// sheets, which take the focus and give it back; the focus ring in the accent colour shows
// for the keyboard and never for the mouse. Every control of ours tells assistive
// technology its role, name and state, icon-font glyphs are never read out, and the
// accessible action of the connect control alone switches acceleration on and off. The
// connect at start, once per run, as a click would.
#include "app/custom_theme.h"
#include "app/keyboard_focus.h"
#include "app/toast_overlay.h"
#include "backend/backend_fixture.h"
#include "backend/http_request.h"
#include "engine/engine_center.h"
#include "pages/account_dialogs.h"
#include "pages/home_page.h"
#include "pages/language_sheet.h"
#include "pages/mine_page.h"
#include "pages/my_home.h"
#include "pages/view_list_page.h"
#include "platform/launch_at_login.h"
#include "support/await_task.h"
#include "support/client_window.h"
#include "support/loopback_service.h"
#include "support/page_test_support.h"
#include "support/real_engine.h"
#include "support/test_values.h"
#include "widgets/accessible_control.h"
#include "widgets/bottom_navigation_widget.h"
#include "widgets/connect_button.h"
#include "widgets/dialog_field.h"
#include "widgets/title_bar.h"
#include "widgets/toggle_switch.h"
#include "widgets/view_item_widget.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include <algorithm>

namespace {

// Two areas, jp first, so anything that falls back to the first area lands on 日本; the only service
// entry, under the key "*", points at the loopback service.
QJsonObject backendConfig() {
  return {{QStringLiteral("areas"), QJsonArray{area("jp", "日本"), area("us", "美国")}},
          {QStringLiteral("services"), QJsonObject{{QStringLiteral("*"), loopbackService()}}}};
}

// May be null when nothing holds the focus, which is why press() falls back to the window.
QWidget* focused() { return QApplication::focusWidget(); }

// The interface Qt hands a screen reader for this widget; the callers dereference it without a
// null check, so each widget asked about must have one.
QAccessibleInterface* reader(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget);
}

// Every name, description and value in the tree below `node`, with the node's role.
void collectTexts(QAccessibleInterface* node, QStringList& texts, int depth = 0) {
  // A null child ends that branch; the depth cap of 40 stops the walk on a tree that loops back on
  // itself or runs very deep.
  if (node == nullptr || depth > 40) {
    return;
  }
  // Each of the three kinds is read separately, so one node can add up to three entries.
  for (const QAccessible::Text kind :
       {QAccessible::Name, QAccessible::Description, QAccessible::Value}) {
    const QString text = node->text(kind);
    if (!text.isEmpty()) {
      // Where it was read, for the message of a failure.
      const QObject* object = node->object();
      // Each entry is the text plus where it came from, e.g. "Back  (QPushButton back in TitleBar
      // bar)", so a failing check can show which widget spoke.
      texts.append(
          text + QStringLiteral("  (") +
          (object != nullptr
               ? QString::fromLatin1(object->metaObject()->className()) + QLatin1Char(' ') +
                     object->objectName() + QStringLiteral(" in ") +
                     (object->parent() != nullptr
                          ? QString::fromLatin1(object->parent()->metaObject()->className()) +
                                QLatin1Char(' ') + object->parent()->objectName()
                          : QString())
               : QString()) +
          QStringLiteral(")"));
    }
  }
  // Depth first: each child's whole subtree is collected before its next sibling.
  for (int i = 0; i < node->childCount(); ++i) {
    collectTexts(node->child(i), texts, depth + 1);
  }
}

// A round of Tab, told from `first` on.
QList<QWidget*> rotatedTo(QList<QWidget*> round, QWidget* first) {
  // indexOf gives -1 when `first` is absent and 0 when it already leads, and the list is returned
  // unchanged in both cases. For [a, b, c, d] with first c, at is 2 and the result is [c, d, a,
  // b].
  const qsizetype at = round.indexOf(first);
  if (at <= 0) {
    return round;
  }
  return round.mid(at) + round.mid(0, at);
}

// U+E000 to U+F8FF is the Basic Multilingual Plane's Private Use Area, where icon fonts put their
// glyphs; a single such character anywhere marks the whole text.
bool hasPrivateUseCharacter(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(),
                     [](QChar c) { return c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF; });
}

// The texts a screen reader should hear in one locale; each data row carries one of these.
struct Language {
  QLocale locale;
  QString home, mine, start, stop, back, startup, connectAtStart;
};

// zhLocale is also the locale init() sets, so a test with no data rows expects these Chinese
// names.
const Language chinese{zhLocale,
                       QStringLiteral("加速"),
                       QStringLiteral("我的"),
                       QStringLiteral("开启加速"),
                       QStringLiteral("停止加速"),
                       QStringLiteral("返回"),
                       QStringLiteral("开机启动"),
                       QStringLiteral("启动时自动连接")};
const Language english{enLocale,
                       QStringLiteral("Home"),
                       QStringLiteral("Mine"),
                       QStringLiteral("Start service"),
                       QStringLiteral("Stop service"),
                       QStringLiteral("Back"),
                       QStringLiteral("Startup"),
                       QStringLiteral("Connect at start")};

}  // namespace

// Needed so QTest::addColumn<Language> and QFETCH can carry the struct through a QVariant.
Q_DECLARE_METATYPE(Language)

class KeyboardAndReaderTest : public QObject {
  Q_OBJECT

  std::unique_ptr<BackendFixture> fixture_;
  // Started once in initTestCase and shared by every test; each test reaches its first server as
  // index 0.
  std::unique_ptr<DemoBackend> backend_;
  // Made new in init() and destroyed in cleanup(), so no widget or focus carries over from one
  // test to the next.
  std::unique_ptr<ClientWindow> client_;
  // Owned here, while Global::trayIcon gets only the raw pointer, so this member must outlive
  // every use of that global.
  std::unique_ptr<QSystemTrayIcon> tray_;
  // Watches focus changes for the whole application and owns the ring that expectRingAround
  // inspects.
  std::unique_ptr<KeyboardFocus> keyboard_;

  // The cast is unchecked: it holds only while a MyHome is on top of the navigator, not while the
  // area list is pushed over it.
  MyHome& shell() { return *static_cast<MyHome*>(client_->navigator().current()); }
  // Also unchecked: valid only while the home tab is selected; mine() likewise needs the mine tab.
  HomePage& home() { return *static_cast<HomePage*>(shell().page()); }
  MinePage& mine() { return *static_cast<MinePage*>(shell().page()); }

  // settle() runs the event loop so the new shell is built and laid out before anything looks at
  // its widgets.
  MyHome& openShell() {
    client_->navigator().push(std::make_unique<MyHome>());
    ClientWindow::settle();
    return shell();
  }

  // A key typed by the user: to whatever has the focus, else to the window.
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Settling after each key lets focus moves, page pushes and dialogs take effect before the
    // next assertion.
    QWidget* target = focused() != nullptr ? focused() : &client_->window();
    QTest::keyClick(target, key, modifiers);
    ClientWindow::settle();
  }

  // The controls Tab visits from where the focus is, until it comes back round.
  QList<QWidget*> tabRound(int most = 20) {
    // The round starts at wherever the first Tab lands and stops when Tab returns there, or after
    // `most` presses. With controls A, B, C, D and the focus on B, the presses reach C, D, A, B
    // and then C again, giving [C, D, A, B]. rotatedTo then puts it in reading order. A null focus
    // would be recorded as a null entry.
    QList<QWidget*> visited;
    for (int i = 0; i < most; ++i) {
      press(Qt::Key_Tab);
      if (!visited.isEmpty() && focused() == visited.first()) {
        break;
      }
      visited.append(focused());
    }
    return visited;
  }

  // The ring is drawn around `control`, in the accent colour.
  void expectRingAround(QWidget* control) {
    // The focus tracker must name this control as the one ringed, and its ring widget must exist
    // and overlap the control in window coordinates.
    QCOMPARE(keyboard_->ringed(), control);
    QWidget* ring = keyboard_->ring();
    QVERIFY(ring != nullptr);
    const QRect around(control->mapTo(&client_->window(), QPoint(0, 0)), control->size());
    QVERIFY(ring->geometry().intersects(around));
    // The ring's own rendering is scanned, and the scan stops at the first pixel whose RGB equals
    // the accent colour exactly; alpha plays no part, so one fully opaque pixel is enough.
    const QImage drawn = ring->grab().toImage();
    bool accent = false;
    for (int x = 0; x < drawn.width() && !accent; ++x) {
      for (int y = 0; y < drawn.height() && !accent; ++y) {
        accent = drawn.pixelColor(x, y).rgb() == Global::mainColor.rgb();
      }
    }
    QVERIFY2(accent, "no pixel of the ring in the accent colour");
  }

  // build() rebuilds the shell's texts from the new locale; call it only after openShell(), since
  // shell() needs the shell on top.
  void useLanguage(const Language& language) {
    Global::appLocale = language.locale;
    shell().build();
    ClientWindow::settle();
  }

  // Walks the accessible tree of the whole window, so glyphs in labels or icons inside any control
  // are caught; the failure message is the offending entry with its origin.
  void expectNoGlyphRead() {
    QStringList texts;
    collectTexts(reader(&client_->window()), texts);
    for (const QString& text : texts) {
      QVERIFY2(!hasPrivateUseCharacter(text), qPrintable(text));
    }
  }

  // Tests that connect need the token this request leaves in Profile, so they call this before
  // opening the shell.
  void registerDevice() {
    awaitTask(HttpRequest::requestAppInit(2));
    QVERIFY(!Profile::token.isEmpty());
  }

 private Q_SLOTS:
  // Runs once, before every test: theme and accessible-control hooks are installed before any
  // widget is made, and the environment variable is set before the engine starts.
  void initTestCase() {
    applyCustomDarkTheme(*qApp);
    accessibleControl::install();
    keyboard_ = std::make_unique<KeyboardFocus>(qApp);
    qputenv("ORVAN_SYSTEM_PROXY", "gnome");
    startEngineWithTemplates();
    fixture_ = std::make_unique<BackendFixture>();
    backend_ = fixture_->start(1, backendConfig());
    QVERIFY(backend_->started());
    Profile::launchAtLogin =
        createLaunchAtLogin(QStringLiteral("orvan"), QStringLiteral("/opt/orvan/bin/orvan"));
    tray_ = std::make_unique<QSystemTrayIcon>();
    Global::trayIcon = tray_.get();
  }

  // Puts back everything a test may have changed: the profile points at the first server again, no
  // area is chosen, connect at start and the one-per-run attempt flag are cleared, and the locale
  // returns to Chinese.
  void init() {
    fixture_->resetProfile({backend_->baseUrl(0)});
    Profile::profileLoaded = false;
    Profile::viewCode.clear();
    Profile::viewName.clear();
    Profile::connectAtStart = false;
    Global::startConnectTried = false;
    Global::_vpnState = VpnState::disconnected;
    Global::appLocale = zhLocale;
    Global::localizations = nullptr;
    client_ = std::make_unique<ClientWindow>();
    client_->window().activateWindow();
    // Keys and focus changes only reach the window once it is active, so no test may start
    // earlier.
    QVERIFY(QTest::qWaitForWindowActive(&client_->window()));
  }

  void cleanup() {
    // Only a test that left the proxy connected is turned off here, and cleanup waits up to ten
    // seconds for the disconnect before the window goes.
    if (Global::_vpnState == VpnState::connected && EngineCenter::proxyOpen) {
      awaitTask(Global::wantProxy());
      QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::disconnected, 10000);
    }
    client_.reset();
    ClientWindow::settle();
  }

  // Every test with this data function runs once per Language row.
  void theHomeTabInReadingOrderWithTheRingForTheKeyboardOnly_data() {
    QTest::addColumn<Language>("language");
    QTest::newRow("Chinese") << chinese;
    QTest::newRow("English") << english;
  }

  // Expected reading order on the home tab: area row, connect control, then the two tabs.
  void theHomeTabInReadingOrderWithTheRingForTheKeyboardOnly() {
    QFETCH(Language, language);
    openShell();
    useLanguage(language);
    BottomNavigationWidget& tabs = *shell().navigation();
    const QList<QWidget*> order = rotatedTo(tabRound(), home().areaRow());
    QCOMPARE(order, (QList<QWidget*>{home().areaRow(), home().connectButton(), tabs.item(0),
                                     tabs.item(1)}));
    // TabFocusReason makes the focus tracker treat this as keyboard focus, so the ring appears; a
    // mouse or other reason would not draw it.
    home().areaRow()->setFocus(Qt::TabFocusReason);
    expectRingAround(home().areaRow());
    // Shift+Tab from the first control wraps round to the last tab, and the next Tab wraps back
    // again.
    press(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focused(), tabs.item(1));
    expectRingAround(tabs.item(1));
    press(Qt::Key_Tab);
    QCOMPARE(focused(), home().areaRow());
    press(Qt::Key_Tab);
    QCOMPARE(focused(), home().connectButton());
    expectRingAround(home().connectButton());
    client_->screenshot(QStringLiteral("keyboard-ring-connect-") + language.locale.name());

    // The mouse takes the ring away and never brings it.
    QTest::mouseClick(home().stateText(), Qt::LeftButton);
    // A click gives no ring even where the clicked label takes no focus itself.
    QVERIFY(keyboard_->ring() == nullptr);
    QTest::mouseClick(tabs.item(0), Qt::LeftButton);
    QVERIFY(keyboard_->ring() == nullptr);

    // What a screen reader hears.
    QAccessibleInterface* control = reader(home().connectButton());
    QCOMPARE(control->role(), QAccessible::Button);
    QCOMPARE(control->text(QAccessible::Name), language.start);
    // The description follows the visible state text, so both languages are checked without
    // listing the state words.
    QCOMPARE(control->text(QAccessible::Description), home().stateText()->text());
    // The control is announced as a toggle, unchecked while disconnected.
    QVERIFY(control->state().checkable);
    QVERIFY(!control->state().checked);
    for (int i = 0; i < 2; ++i) {
      QAccessibleInterface* tab = reader(tabs.item(i));
      QCOMPARE(tab->role(), QAccessible::PageTab);
      QCOMPARE(tab->text(QAccessible::Name), i == 0 ? language.home : language.mine);
      QCOMPARE(tab->state().selected, i == 0);
      QCOMPARE(tab->childCount(), 0);  // the glyph and the label are the tab's own
    }
    QAccessibleInterface* row = reader(home().areaRow());
    QCOMPARE(row->role(), QAccessible::Button);
    // The row is named by the area it shows, not by a fixed label.
    QCOMPARE(row->text(QAccessible::Name), home().areaRow()->shownName());
    expectNoGlyphRead();

    // Space and Enter on a tab select it.
    QTest::keyClick(tabs.item(1), Qt::Key_Space);
    ClientWindow::settle();
    // Space on the second tab switches the shell to the mine page.
    QCOMPARE(shell().selectedIndex(), MyHome::mineTab);
    // The focus is put back on the first tab with the keyboard reason before Return is tried on
    // it.
    tabs.item(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tabs.item(0), Qt::Key_Return);
    ClientWindow::settle();
    QCOMPARE(shell().selectedIndex(), MyHome::homeTab);
  }

  // Space connects and Return disconnects, then the accessible toggle action alone does both, in
  // English.
  void theConnectControlByKeyboardAndByItsAccessibleActionAlone() {
    registerDevice();
    openShell();
    ConnectButton* button = home().connectButton();
    button->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    // Connecting goes through the real engine, hence up to ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 10000);
    QTRY_VERIFY(reader(button)->state().checked);
    // Still Chinese here, because init() set zhLocale and no language has been chosen yet.
    QCOMPARE(reader(button)->text(QAccessible::Name), chinese.stop);
    press(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::disconnected, 10000);
    QVERIFY(!EngineCenter::proxyOpen);

    // Nothing but the accessible action, as a screen reader's user works it.
    useLanguage(english);
    // The action interface is what a screen reader calls; no key or click is sent from here on.
    QAccessibleActionInterface* actions = reader(button)->actionInterface();
    QVERIFY(actions != nullptr);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 10000);
    QVERIFY(EngineCenter::proxyOpen);
    // The name follows the state change asynchronously, so it is polled.
    QTRY_COMPARE(reader(button)->text(QAccessible::Name), english.stop);
    QCOMPARE(reader(button)->text(QAccessible::Description), QStringLiteral("Connected"));
    // The interface is asked for afresh rather than reusing `actions`.
    reader(button)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::disconnected, 10000);
    QVERIFY(!EngineCenter::proxyOpen);
  }

  void theAreaListByKeyboard_data() {
    QTest::addColumn<Language>("language");
    QTest::newRow("Chinese") << chinese;
    QTest::newRow("English") << english;
  }

  // With jp chosen, the list opens with the first row selected.
  void theAreaListByKeyboard() {
    QFETCH(Language, language);
    Profile::viewList = QJsonArray{area("jp", "日本"), area("us", "美国")};
    Profile::viewCode = QStringLiteral("jp");
    Profile::viewName = QStringLiteral("日本");
    openShell();
    useLanguage(language);
    home().areaRow()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    // qobject_cast yields null when something other than the area list is on top, and the next
    // check catches that.
    auto* list = qobject_cast<ViewListPage*>(client_->navigator().current());
    QVERIFY(list != nullptr);
    // The list takes the focus on its back arrow, named for a screen reader.
    QCOMPARE(focused(), list->titleBar()->backButton());
    QCOMPARE(reader(focused())->text(QAccessible::Name), language.back);
    QCOMPARE(rotatedTo(tabRound(), list->titleBar()->backButton()),
             (QList<QWidget*>{list->titleBar()->backButton(), list->globalSwitch(),
                              list->rows().at(0), list->rows().at(1)}));
    for (int i = 0; i < 2; ++i) {
      QAccessibleInterface* row = reader(list->rows().at(i));
      QCOMPARE(row->role(), QAccessible::ListItem);
      QCOMPARE(row->state().selected, i == 0);
      QCOMPARE(row->childCount(), 1);  // the flag, named by its area
      QCOMPARE(row->child(0)->role(), QAccessible::Graphic);
      // The flag carries the same name as its row, so a reader entering the row hears the area
      // again.
      QCOMPARE(row->child(0)->text(QAccessible::Name), row->text(QAccessible::Name));
    }
    QCOMPARE(reader(list->globalSwitch())->role(), QAccessible::CheckBox);
    expectNoGlyphRead();

    // Escape goes back, and the focus is where it was.
    press(Qt::Key_Escape);
    // Only the shell remains, and the chosen area is unchanged, since Escape picks nothing.
    QCOMPARE(client_->navigator().depth(), std::size_t{1});
    QCOMPARE(focused(), home().areaRow());
    QCOMPARE(Profile::viewName, QStringLiteral("日本"));

    // Again, and the second area picked with Enter.
    press(Qt::Key_Space);
    list = qobject_cast<ViewListPage*>(client_->navigator().current());
    QVERIFY(list != nullptr);
    // Tabs until the second row holds the focus; the loop has no limit of its own.
    while (focused() != list->rows().at(1)) {
      press(Qt::Key_Tab);
    }
    expectRingAround(list->rows().at(1));
    // Key_Enter, the keypad key, picks the row just as Return opens it.
    press(Qt::Key_Enter);
    // Picking a row goes back asynchronously, so the depth is polled.
    QTRY_COMPARE(client_->navigator().depth(), std::size_t{1});
    QCOMPARE(Profile::viewName, QStringLiteral("美国"));
    QCOMPARE(focused(), home().areaRow());
  }

  void theAccountPageByKeyboard_data() {
    QTest::addColumn<Language>("language");
    QTest::newRow("Chinese") << chinese;
    QTest::newRow("English") << english;
  }

  // The mine page's reading order runs through its ten controls down to both tabs, then its
  // switches, rows and dialogs are worked by keyboard.
  void theAccountPageByKeyboard() {
    QFETCH(Language, language);
    openShell();
    useLanguage(language);
    BottomNavigationWidget& tabs = *shell().navigation();
    tabs.item(1)->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    // mine() is valid only now that Space has selected the second tab.
    MinePage& page = mine();
    const QList<QWidget*> order = rotatedTo(tabRound(), page.switchButton());
    QCOMPARE(order, (QList<QWidget*>{page.switchButton(), page.contactRow(), page.rememberRow(),
                                     page.languageRow(), page.startupSwitch(),
                                     page.connectAtStartSwitch(), page.modifyPasswordButton(),
                                     page.resumeAccountButton(), tabs.item(0), tabs.item(1)}));
    QCOMPARE(reader(page.startupSwitch())->role(), QAccessible::CheckBox);
    QCOMPARE(reader(page.startupSwitch())->text(QAccessible::Name), language.startup);
    QCOMPARE(reader(page.connectAtStartSwitch())->text(QAccessible::Name), language.connectAtStart);
    QCOMPARE(reader(page.languageRow())->role(), QAccessible::Button);
    QCOMPARE(reader(page.languageRow())->text(QAccessible::Name),
             MinePage::rowLabel(page.languageRow()));
    expectNoGlyphRead();

    // A switch by Space: the connect at start, kept under its own key.
    page.connectAtStartSwitch()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    QVERIFY(Profile::connectAtStart);
    // The switch writes through to the preferences under the "connectAtStart" key at once, not
    // only to Profile.
    QCOMPARE(Global::prefs->value(QStringLiteral("connectAtStart")).toBool(), true);
    QVERIFY(reader(page.connectAtStartSwitch())->state().checked);
    // Return on a switch toggles it as Space does, so the setting goes back off.
    press(Qt::Key_Return);
    QVERIFY(!Profile::connectAtStart);
    QCOMPARE(Global::prefs->value(QStringLiteral("connectAtStart")).toBool(), false);

    // A row by Enter opens the sheet, which takes the focus and gives it back.
    page.languageRow()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    auto* sheet = client_->window().findChild<LanguageSheet*>();
    QVERIFY(sheet != nullptr && sheet->isVisible());
    // The focus is anywhere inside the sheet, not on one given control.
    QVERIFY(sheet->isAncestorOf(focused()));
    press(Qt::Key_Escape);
    // Either result counts as closed: the sheet deleted or only hidden.
    QTRY_VERIFY(client_->window().findChild<LanguageSheet*>() == nullptr ||
                !client_->window().findChild<LanguageSheet*>()->isVisible());
    QCOMPARE(focused(), page.languageRow());
    expectRingAround(page.languageRow());

    // The login dialog: Enter is OK (nothing happens with no password), Escape Cancel.
    page.switchButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    auto* login = client_->window().findChild<LoginDialog*>();
    QVERIFY(login != nullptr && login->isVisible());
    // The dialog puts the focus straight into the user name's line edit.
    QCOMPARE(focused(), login->userField()->line());
    // keyClicks goes straight to the field, with no settle between characters.
    QTest::keyClicks(focused(), QStringLiteral("alice"));
    press(Qt::Key_Return);
    QVERIFY(login->isVisible());
    QCOMPARE(login->userField()->line()->text(), QStringLiteral("alice"));
    // No password means Enter sends no login request to the first server at all.
    QCOMPARE(backend_->requestsTo(0, QStringLiteral("/app/login")).size(), 0);
    press(Qt::Key_Tab);
    QCOMPARE(focused(), login->passwordField()->line());
    press(Qt::Key_Escape);
    QTRY_VERIFY(client_->window().findChild<LoginDialog*>() == nullptr ||
                !client_->window().findChild<LoginDialog*>()->isVisible());
    // Cancelling hands the focus back to the control that opened the dialog.
    QCOMPARE(focused(), page.switchButton());

    // The change-password dialog: Enter on the field with a password is OK.
    page.modifyPasswordButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    auto* change = client_->window().findChild<ChangePasswordDialog*>();
    QVERIFY(change != nullptr && change->isVisible());
    QCOMPARE(focused(), change->passwordField()->line());
    // The field is named for the screen reader by the text of the first QLabel inside it.
    QCOMPARE(reader(focused())->text(QAccessible::Name),
             change->passwordField()->findChild<QLabel*>()->text());
    press(Qt::Key_Escape);
    QCOMPARE(focused(), page.modifyPasswordButton());
  }

  // With connect at start on and the profile marked loaded before the shell opens, the home page
  // connects by itself.
  void connectAtStartConnectsOnceAsAClickWould() {
    registerDevice();
    Profile::connectAtStart = true;
    Profile::profileLoaded = true;
    openShell();
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 15000);
    QVERIFY(EngineCenter::proxyOpen);
    // init() cleared the chosen area, so the connect falls back to the first area of
    // backendConfig().
    QCOMPARE(home().areaRow()->shownName(), QStringLiteral("日本"));  // the first area
    awaitTask(Global::wantProxy());
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::disconnected, 10000);

    // A new home page in the same run fetches its data again but does not connect.
    backend_->clearRequests(0);
    // Leaving and coming back builds a new home page in the same run; init() cleared
    // Global::startConnectTried only at the start of this test.
    shell().select(MyHome::mineTab);
    shell().select(MyHome::homeTab);
    // The fetch_info request shows that the new page has loaded its data before the absence of a
    // connect is judged.
    QTRY_VERIFY_WITH_TIMEOUT(
        !backend_->requestsTo(0, QStringLiteral("/app/sec/fetch_info")).isEmpty(), 10000);
    // The wait gives a wrongly started connect time to show up as a state change or a
    // fetch_service request.
    QTest::qWait(1500);
    QCOMPARE(Global::_vpnState, VpnState::disconnected);
    QVERIFY(backend_->requestsTo(0, QStringLiteral("/app/sec/fetch_service")).isEmpty());
  }

  void aConnectAtStartThatFailsSaysSoOnceAndStaysDisconnected() {
    registerDevice();
    Profile::connectAtStart = true;
    Profile::profileLoaded = true;
    // Set before the shell opens, so the very first connect attempt meets the fault: fetch_service
    // answers with code 5 and this message.
    backend_->setFault(
        0, QJsonObject{{QStringLiteral("path"), QStringLiteral("/app/sec/fetch_service")},
                       {QStringLiteral("mode"), QStringLiteral("code")},
                       {QStringLiteral("code"), 5},
                       {QStringLiteral("message"), QStringLiteral("线路维护中")}});
    openShell();
    QTRY_VERIFY_WITH_TIMEOUT(
        !backend_->requestsTo(0, QStringLiteral("/app/sec/fetch_service")).isEmpty(), 15000);
    // The toast shows the backend's message word for word.
    QTRY_VERIFY_WITH_TIMEOUT(client_->window().findChild<ToastOverlay*>() != nullptr, 10000);
    QCOMPARE(client_->window().findChild<ToastOverlay*>()->text(), QStringLiteral("线路维护中"));
    // Read out at once, as an alert.
    QCOMPARE(reader(client_->window().findChild<ToastOverlay*>())->role(),
             QAccessible::AlertMessage);
    // The wait leaves time for a retry, which would show up as a second fetch_service request.
    QTest::qWait(2000);
    QCOMPARE(Global::_vpnState, VpnState::disconnected);
    QCOMPARE(backend_->requestsTo(0, QStringLiteral("/app/sec/fetch_service")).size(), 1);
    // Cleared so the next test's backend answers normally again.
    backend_->clearFaults(0);
  }
};

// Runs initTestCase once, then init and cleanup around each test, once per data row where a _data
// function exists.
QTEST_MAIN(KeyboardAndReaderTest)
#include "keyboard_and_reader_test.moc"
