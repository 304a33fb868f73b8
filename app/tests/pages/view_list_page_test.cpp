// The area list opened from the home page and clicked for real: which rows are marked,
// what a pick stores and what it leaves alone (a running connection keeps its area), the
// back arrow, and the global-routing switch with its confirmation. The connection runs
// through the real engine against the local stand-in of the backend.
#include "pages/view_list_page.h"
#include "app/custom_theme.h"
#include "app/toast_overlay.h"
#include "backend/backend_fixture.h"
#include "backend/http_request.h"
#include "engine/engine_center.h"
#include "pages/home_page.h"
#include "pages/my_home.h"
#include "support/await_task.h"
#include "support/client_window.h"
#include "support/loopback_service.h"
#include "support/page_test_support.h"
#include "support/real_engine.h"
#include "support/test_values.h"
#include "widgets/alert_dialog.h"
#include "widgets/title_bar.h"
#include "widgets/toggle_switch.h"
#include "widgets/view_item_widget.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Two rows share a name: a mark by name marks both.
const QJsonArray areas{area("jp", "日本"), area("us", "美国"), area("hk", "日本"),
                       area("sg", "新加坡")};

// The area list plus one credential under the key "*", so the backend has a service to answer
// whichever area is asked.
QJsonObject backendConfig() {
  const QJsonObject credentials = loopbackService();
  return {{QStringLiteral("areas"), areas},
          {QStringLiteral("services"), QJsonObject{{QStringLiteral("*"), credentials}}}};
}

}  // namespace

// The backend and engine start once for the class; the client window is rebuilt for each case in
// init.
class ViewListPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<BackendFixture> fixture_;
  // Handle to the running backend; it records the requests to each instance for the checks.
  std::unique_ptr<DemoBackend> backend_;
  std::unique_ptr<ClientWindow> client_;

  // Assumes the navigator's top page is the shell, which holds only while no other page is pushed.
  MyHome& shell() { return *static_cast<MyHome*>(client_->navigator().current()); }
  // Assumes the shell's selected tab is the home page.
  HomePage& home() { return *static_cast<HomePage*>(shell().page()); }

  // Opens the list the way a person does: a click on the home page's area row.
  ViewListPage& openList() {
    // The click goes through the home page's own handler, which opens the list only while
    // disconnected; settle lets the push finish. Q_ASSERT checks only in debug builds.
    QTest::mouseClick(home().areaRow(), Qt::LeftButton);
    ClientWindow::settle();
    auto* list = qobject_cast<ViewListPage*>(client_->navigator().current());
    Q_ASSERT(list != nullptr);
    return *list;
  }

  QString takeToast() {
    auto* toast = client_->window().findChild<ToastOverlay*>();
    // Empty when no toast is showing; the overlay is deleted so a later check does not see it
    // again.
    const QString text = toast ? toast->text() : QString();
    delete toast;
    return text;
  }

  QStringList fetchServiceAreas() {
    QStringList names;
    for (const QJsonValue request :
         backend_->requestsTo(0, QStringLiteral("/app/sec/fetch_service"))) {
      names.append(QJsonDocument::fromJson(request[QStringLiteral("body")].toString().toUtf8())
                       .object()
                       .value(QStringLiteral("area"))
                       .toString());
    }
    return names;
  }

 private Q_SLOTS:
  void initTestCase() {
    applyCustomDarkTheme(*qApp);
    qputenv("ORVAN_SYSTEM_PROXY", "gnome");
    startEngineWithTemplates();
    fixture_ = std::make_unique<BackendFixture>();
    // One backend instance, index 0, which every call below refers to.
    backend_ = fixture_->start(1, backendConfig());
    QVERIFY(backend_->started());
  }

  void init() {
    // The profile points at instance 0's address, and its recorded requests are cleared per case.
    fixture_->resetProfile({backend_->baseUrl(0)});
    backend_->clearRequests(0);
    Profile::profileLoaded = false;  // the pages' own start requests stay quiet
    // Every case starts with the shared list, no choice, global routing off, disconnected and in
    // English.
    Profile::viewList = areas;
    Profile::viewCode.clear();
    Profile::viewName.clear();
    Global::globalMode = false;
    Global::_vpnState = VpnState::disconnected;
    Global::appLocale = enLocale;
    client_ = std::make_unique<ClientWindow>();
    // A fresh shell on the home tab per case; settle finishes its build.
    client_->navigator().push(std::make_unique<MyHome>());
    ClientWindow::settle();
  }

  void cleanup() {
    // A case that left a connection running has it ended here: wantProxy while connected
    // disconnects.
    if (Global::_vpnState == VpnState::connected && EngineCenter::proxyOpen) {
      awaitTask(Global::wantProxy());
      QTRY_COMPARE(Global::_vpnState, VpnState::disconnected);
    }
    // The window is dropped before the next case builds its own.
    client_.reset();
    ClientWindow::settle();
  }

  void theListOpensOnlyWhileDisconnected() {
    // While connecting, the area row shows a toast and pushes nothing.
    Global::_vpnState = VpnState::connecting;
    QTest::mouseClick(home().areaRow(), Qt::LeftButton);
    ClientWindow::settle();
    QCOMPARE(client_->navigator().depth(), std::size_t{1});
    QCOMPARE(takeToast(), QStringLiteral("Need disconnect the VPN"));

    Global::_vpnState = VpnState::disconnected;
    ViewListPage& list = openList();
    QCOMPARE(client_->navigator().depth(), std::size_t{2});
    QCOMPARE(Global::currentState.data(), &list);
    // The list registers itself as the current state with page number 4.
    QCOMPARE(Global::currentPage, 4);
    QCOMPARE(list.titleBar()->title()->text(), QStringLiteral("Choose area"));
    QCOMPARE(list.globalLabel()->text(), QStringLiteral("Global"));
  }

  void rowsAreMarkedByName_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QList<bool>>("marked");
    // Rows are marked by name, not code: "日本" marks both jp and hk, and a name missing from the
    // list marks none.
    QTest::newRow("nothing chosen") << QString() << QList<bool>{false, false, false, false};
    QTest::newRow("one name") << QStringLiteral("美国") << QList<bool>{false, true, false, false};
    QTest::newRow("a name two rows share")
        << QStringLiteral("日本") << QList<bool>{true, false, true, false};
    QTest::newRow("a name no longer offered")
        << QStringLiteral("德国") << QList<bool>{false, false, false, false};
  }

  void rowsAreMarkedByName() {
    QFETCH(QString, chosen);
    QFETCH(QList<bool>, marked);
    Profile::viewName = chosen;
    ViewListPage& list = openList();
    QCOMPARE(list.rows().size(), areas.size());
    for (qsizetype i = 0; i < areas.size(); ++i) {
      const ViewItem& row = list.rows().at(i)->item();
      // Each row shows the name from the list and takes its picture from the code, e.g.
      // assets/us.jpg.
      QCOMPARE(list.rows().at(i)->shownName(), areas.at(i)[QStringLiteral("name")].toString());
      QCOMPARE(row.image,
               QStringLiteral("assets/%1.jpg").arg(areas.at(i)[QStringLiteral("code")].toString()));
      QCOMPARE(row.iconSize, 30.0);
      QCOMPARE(row.cornerRadius, 10.0);
      QCOMPARE(row.imageCornerRadius, 10.0);
      if (marked.at(i)) {
        QCOMPARE(row.background, Global::mainColor);
        QCOMPARE(row.textColor, QColor(Qt::black));
        QCOMPARE(row.iconColor, QColor(Qt::black));
        QCOMPARE(row.icon, glyphs::Glyph::checkCircle);
      } else {
        QCOMPARE(row.background, Global::brightColor);
        QCOMPARE(row.textColor, QColor(Qt::white));
        QCOMPARE(row.iconColor, Global::borderColor);
        QCOMPARE(row.icon, glyphs::Glyph::circle);
      }
    }
    // Rows in list order, 18 apart.
    for (qsizetype i = 1; i < list.rows().size(); ++i) {
      // bottom() is inclusive, hence − 1: the rows stand 18 px apart.
      QCOMPARE(list.rows().at(i)->y() - list.rows().at(i - 1)->geometry().bottom() - 1, 18);
    }
  }

  void aPickChoosesStoresMarksTheTrayAndCloses_data() {
    QTest::addColumn<bool>("storeOpen");
    QTest::addColumn<bool>("onTheIcon");
    QTest::newRow("a click on the row") << true << false;
    QTest::newRow("a click on its icon") << true << true;
    QTest::newRow("no preferences store: in memory only") << false << false;
  }

  void aPickChoosesStoresMarksTheTrayAndCloses() {
    QFETCH(bool, storeOpen);
    QFETCH(bool, onTheIcon);
    std::unique_ptr<QSettings> keptStore;
    if (!storeOpen) {
      // Moving the store out leaves Global::prefs null during the pick; it is put back before the
      // checks.
      keptStore = std::move(Global::prefs);
    }
    Global::trayNeedsRebuild = false;
    ViewListPage& list = openList();
    QSignalSpy closed(&list, &ViewListPage::closed);
    ViewItemWidget* row = list.rows().at(1);
    if (onTheIcon) {
      QTest::mouseClick(row->iconButton(), Qt::LeftButton);
    } else {
      // A click in the middle of the row, away from its icon button.
      QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    }
    QCOMPARE(closed.size(), 1);
    // closed carries true after a pick and false after the back arrow.
    QCOMPARE(closed.at(0).at(0).toBool(), true);
    QCOMPARE(Profile::viewCode, QStringLiteral("us"));
    QCOMPARE(Profile::viewName, QStringLiteral("美国"));
    QVERIFY(Global::trayNeedsRebuild);
    if (storeOpen) {
      QCOMPARE(Global::prefs->value(QStringLiteral("viewCode")).toString(), QStringLiteral("us"));
      QCOMPARE(Global::prefs->value(QStringLiteral("viewName")).toString(), QStringLiteral("美国"));
    } else {
      Global::prefs = std::move(keptStore);
      // With no store during the pick, nothing was written, so the choice lives only in Profile.
      QVERIFY(!Global::prefs->contains(QStringLiteral("viewCode")));
    }

    // Back on the home page, which shows the choice.
    ClientWindow::settle();
    QCOMPARE(client_->navigator().depth(), std::size_t{1});
    QCOMPARE(Global::currentPage, 1);
    // The home page shows the pick by name and picture.
    QCOMPARE(home().areaRow()->shownName(), QStringLiteral("美国"));
    QCOMPARE(home().areaRow()->item().image, QStringLiteral("assets/us.jpg"));
    client_->screenshot(QStringLiteral("home-page-area-chosen"));
  }

  void aRowPicksTheAreaItShowsWhenTheListChangedMeanwhile_data() {
    // An account-information answer replaced the list after the rows were built, with no
    // refresh before the click.
    QTest::addColumn<QJsonArray>("replacement");
    QTest::newRow("the same areas in another order") << QJsonArray{
        area("sg", "新加坡"), area("hk", "日本"), area("us", "美国"), area("jp", "日本")};
    QTest::newRow("a shorter list") << QJsonArray{area("kr", "韩国")};
  }

  // Each row picks from its own item, so it stores "us" even after Profile::viewList was replaced
  // under it.
  void aRowPicksTheAreaItShowsWhenTheListChangedMeanwhile() {
    QFETCH(QJsonArray, replacement);
    ViewListPage& list = openList();
    QSignalSpy closed(&list, &ViewListPage::closed);
    ViewItemWidget* row = list.rows().at(1);
    QCOMPARE(row->shownName(), QStringLiteral("美国"));
    Profile::viewList = replacement;
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    QCOMPARE(closed.size(), 1);
    QCOMPARE(Profile::viewCode, QStringLiteral("us"));
    QCOMPARE(Profile::viewName, QStringLiteral("美国"));
  }

  // A code with a slash, dots or nothing gets no picture; us-west_2 still does.
  void whatTheBackendNamesIsShownAsItIsAndNamesNoOtherFile() {
    // A name with markup is drawn as text; a code that is not a plain code names no
    // picture, wherever it points.
    Profile::viewList = QJsonArray{area("../remember", "<i>日本</i>"), area("us-west_2", "美国"),
                                   area("jp/../../../etc/hostname", "新加坡"), area("", "空")};
    ViewListPage& list = openList();
    const QList<ViewItemWidget*>& rows = list.rows();
    QCOMPARE(rows.size(), 4);
    // The accessible name gives the label's text as set, so markup shows as characters.
    const QString shown = QAccessible::queryAccessibleInterface(rows.at(0)->findChild<QLabel*>())
                              ->text(QAccessible::Name);
    QCOMPARE(shown, QStringLiteral("<i>日本</i>"));
    QCOMPARE(rows.at(0)->item().image, QString());
    QCOMPARE(rows.at(1)->item().image, QStringLiteral("assets/us-west_2.jpg"));
    QCOMPARE(rows.at(2)->item().image, QString());
    QCOMPARE(rows.at(3)->item().image, QString());

    // The home page shows the pick the same way.
    QTest::mouseClick(rows.at(0), Qt::LeftButton, {}, QPoint(20, 20));
    ClientWindow::settle();
    // The home row shows the same missing picture.
    QCOMPARE(home().areaRow()->item().image, QString());
  }

  void theBackArrowChangesNothing() {
    Profile::viewCode = QStringLiteral("jp");
    Profile::viewName = QStringLiteral("日本");
    ViewListPage& list = openList();
    QSignalSpy closed(&list, &ViewListPage::closed);
    QTest::mouseClick(list.titleBar()->backButton(), Qt::LeftButton);
    QCOMPARE(closed.size(), 1);
    // The back arrow closes with false and leaves the choice and the store untouched.
    QCOMPARE(closed.at(0).at(0).toBool(), false);
    ClientWindow::settle();
    QCOMPARE(client_->navigator().depth(), std::size_t{1});
    QCOMPARE(Profile::viewCode, QStringLiteral("jp"));
    QCOMPARE(Profile::viewName, QStringLiteral("日本"));
    QVERIFY(!Global::prefs->contains(QStringLiteral("viewName")));
    QCOMPARE(home().areaRow()->shownName(), QStringLiteral("日本"));
  }

  void theGlobalSwitch_data() {
    QTest::addColumn<bool>("startsOn");
    // Empty means no confirmation is expected, and "outside" means a click beside the message box.
    QTest::addColumn<QString>("answer");  // to the confirmation, if one is asked
    QTest::addColumn<bool>("endsOn");
    QTest::newRow("on after OK") << false << QStringLiteral("OK") << true;
    QTest::newRow("still off after Cancel") << false << QStringLiteral("Cancel") << false;
    QTest::newRow("still off after a click beside it")
        << false << QStringLiteral("outside") << false;
    QTest::newRow("off without a question") << true << QString() << false;
  }

  void theGlobalSwitch() {
    QFETCH(bool, startsOn);
    QFETCH(QString, answer);
    QFETCH(bool, endsOn);
    Global::globalMode = startsOn;
    ViewListPage& list = openList();
    QCOMPARE(list.globalSwitch()->isOn(), startsOn);
    QTest::mouseClick(list.globalSwitch(), Qt::LeftButton);
    // Null when turning global routing off, since that asks nothing.
    AlertDialog* dialog = list.confirmation();
    if (answer.isEmpty()) {
      QVERIFY(dialog == nullptr);
    } else {
      QVERIFY(dialog != nullptr && dialog->isVisible());
      // The dialog covers the whole window.
      QCOMPARE(dialog->geometry(), client_->window().rect());
      QCOMPARE(dialog->message(), QStringLiteral("Speed will slow because of global modal, "
                                                 "Are you sure?"));
      QCOMPARE(dialog->actions().size(), 2);
      QCOMPARE(dialog->actions().at(0)->text(), QStringLiteral("OK"));
      QCOMPARE(dialog->actions().at(1)->text(), QStringLiteral("Cancel"));
      QCOMPARE(Global::globalMode, false);  // nothing before the answer
      if (answer == u"outside") {
        // (5, 5) lies on the dimmed area around the box, which dismisses the dialog like Cancel.
        clickWindowAt(client_->window(), QPoint(5, 5));
      } else {
        QTest::mouseClick(answer == u"OK" ? dialog->actions().at(0) : dialog->actions().at(1),
                          Qt::LeftButton);
      }
      QVERIFY(dialog->isHidden());
    }
    QCOMPARE(Global::globalMode, endsOn);
    QCOMPARE(list.globalSwitch()->isOn(), endsOn);
    // The switch never closes the list.
    QCOMPARE(client_->navigator().current(), &list);  // the list stays open
  }

  void aPickWhileConnectedLeavesTheRunningConnectionAlone() {
    // Connected through the tray's path while the list is open, on the first area.
    awaitTask(HttpRequest::requestAppInit());
    backend_->clearRequests(0);
    ViewListPage& list = openList();
    // wantProxy while disconnected starts a connection without using the list.
    awaitTask(Global::wantProxy());
    QTRY_COMPARE_WITH_TIMEOUT(Global::_vpnState, VpnState::connected, 5000);
    // With no area chosen, the connection asked for the first area's name.
    QCOMPARE(fetchServiceAreas(), QStringList{QStringLiteral("日本")});
    // A snapshot of the engine's proxy setup, compared after the pick.
    const QByteArray configBefore = RealEngine::controllerGet(QStringLiteral("/proxies")).toJson();

    // The list shows the change at its next refresh; a pick and the switch change only
    // what the next connection uses.
    ClientWindow::settle();
    // After a refresh the list marks the area in use, the first row.
    QVERIFY(list.rows().at(0)->item().background == Global::mainColor);
    QTest::mouseClick(list.globalSwitch(), Qt::LeftButton);
    QTest::mouseClick(list.confirmation()->actions().at(0), Qt::LeftButton);
    QVERIFY(Global::globalMode);
    QTest::mouseClick(list.rows().at(3), Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(Profile::viewName, QStringLiteral("新加坡"));
    QCOMPARE(Global::prefs->value(QStringLiteral("viewName")).toString(), QStringLiteral("新加坡"));
    ClientWindow::settle();
    QCOMPARE(Global::_vpnState, VpnState::connected);
    QVERIFY(EngineCenter::proxyOpen);
    // No new service fetch and the same proxy setup: the pick waits for the next connection.
    QCOMPARE(fetchServiceAreas(), QStringList{QStringLiteral("日本")});
    QCOMPARE(RealEngine::controllerGet(QStringLiteral("/proxies")).toJson(), configBefore);

    // The end of that connection forgets the choice and global routing.
    awaitTask(Global::wantProxy());
    QTRY_COMPARE(Global::_vpnState, VpnState::disconnected);
    QVERIFY(Profile::viewName.isEmpty());
    QVERIFY(!Global::globalMode);
  }

  void screenshotsInBothLanguages() {
    Profile::viewName = QStringLiteral("美国");
    for (const auto& [locale, suffix] : {std::pair{zhLocale, "zh"}, std::pair{enLocale, "en"}}) {
      Global::appLocale = locale;
      // Global routing is reset on each pass so the switch asks again.
      Global::globalMode = false;
      ViewListPage& list = openList();
      client_->screenshot(QStringLiteral("area-list-") + QLatin1String(suffix));
      QTest::mouseClick(list.globalSwitch(), Qt::LeftButton);
      const QString expected =
          locale == zhLocale ? QStringLiteral("确定要开启全局模式，\n这样访问本地网络会慢的哦？")
                             : QStringLiteral(
                                   "Speed will slow because of global modal, "
                                   "Are you sure?");
      QCOMPARE(list.confirmation()->message(), expected);
      QCOMPARE(list.confirmation()->actions().at(0)->text(),
               locale == zhLocale ? QStringLiteral("确认") : QStringLiteral("OK"));
      client_->screenshot(QStringLiteral("area-list-global-question-") + QLatin1String(suffix));
      QTest::mouseClick(list.confirmation()->actions().at(0), Qt::LeftButton);
      client_->screenshot(QStringLiteral("area-list-global-on-") + QLatin1String(suffix));
      QCOMPARE(list.titleBar()->title()->text(),
               locale == zhLocale ? QStringLiteral("线路选择") : QStringLiteral("Choose area"));
      QTest::mouseClick(list.titleBar()->backButton(), Qt::LeftButton);
      // Settle so the next pass opens the list from the home page.
      ClientWindow::settle();
    }
  }
};

// QTEST_MAIN runs the slots in order: initTestCase once, then init and cleanup around each case.
QTEST_MAIN(ViewListPageTest)
#include "view_list_page_test.moc"
