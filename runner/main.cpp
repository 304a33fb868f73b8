// orvan: starts the client. Owns the application and the main window, registers what the
// client needs from the platform, answers "platform_channel", then runs the client's
// start-up sequence. A start-up that fails says why in a dialog and ends the program.
#include "app/app_error.h"
#include "app/app_main.h"
#include "app/custom_theme.h"
#include "app/keyboard_focus.h"
#include "app/quit_guard.h"
#include "app/window_manager.h"
#include "channel_plugin.h"
#include "dock_reopen.h"
#include "logout_put_back.h"
#include "main_app_window.h"
#include "pages/splash_screen.h"
#include "platform/launch_at_login.h"
#include "single_instance.h"
#include "state/global.h"
#include "termination_signals.h"
#include "widgets/accessible_control.h"
#include "widgets/tray.h"

#include <QApplication>
#include <QMessageBox>
#include <QShortcut>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

namespace {

QCoro::Task<> start(AppHost host, std::unique_ptr<MyApp>& root, MainAppWindow& window) {
  QString failure;
  try {
    root = co_await appMain(host);
  } catch (const AppError& error) {
    failure = error.text();
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  if (failure.isEmpty()) {
    co_return;
  }
  // Never an invisible, silent process: the reason is shown, and the program ends.
  std::fprintf(stderr, "orvan: %s\n", failure.toUtf8().constData());
  // The headline in the user's language, the reason (from the engine or the system) below;
  // Qt's own button texts follow the same language even when the start stopped before the
  // interface root chose it.
  Global::resolveLocale();
  auto* dialog = new QMessageBox(QMessageBox::Critical, Global::l10n().appTitle(),
                                 Global::l10n().startFailed(), QMessageBox::Ok,
                                 window.isVisible() ? &window : nullptr);
  dialog->setInformativeText(failure);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QMessageBox::finished, qApp, [] { QCoreApplication::exit(1); });
  dialog->open();
}

// The same way out as the tray's exit entry; also before start-up has reached the window
// manager, when the tray's way would find nothing to destroy.
QCoro::Task<> quitOnSignal() {
  co_await Tray::exitApp();
  QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the window manager exists; a reopen cannot arrive before the loop runs.
  std::function<void()> showWindow;
  installDockReopenHandler([&showWindow] {
    if (showWindow) {
      showWindow();
    }
  });
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("orvan"));
  QApplication::setOrganizationName(QStringLiteral("Orvan"));
  QApplication::setQuitOnLastWindowClosed(false);

  SingleInstance instance;
  if (!instance.claim()) {
    return 0;
  }
  answerTerminationAfterPutBack(&QuitGuard::mustPutBack, &QuitGuard::putBackThen);

  applyCustomDarkTheme(application);
  // The keyboard's focus ring and Enter on buttons, and what screen readers are told.
  KeyboardFocus keyboardFocus(&application);
  accessibleControl::install();
  MainAppWindow window;
  WindowManager windowManager(&window);
  showWindow = [&windowManager] {
    windowManager.show();
    windowManager.focus();
  };
  QObject::connect(&instance, &SingleInstance::showRequested, &windowManager, showWindow);
  MethodChannel channel(QStringLiteral("platform_channel"));
  ChannelPlugin::registerWith(channel, &window);
  Tray tray;
  TerminationSignals termination;
  QObject::connect(&termination, &TerminationSignals::terminationRequested, &tray,
                   [] { [[maybe_unused]] auto exiting = quitOnSignal(); });
  // The tray's "退出程序" / "Exit app" from the keyboard too (Ctrl+Q, ⌘Q on macOS).
  QShortcut quitKey(QKeySequence::Quit, &window);
  quitKey.setContext(Qt::ApplicationShortcut);
  QObject::connect(&quitKey, &QShortcut::activated, &tray,
                   [] { [[maybe_unused]] auto exiting = quitOnSignal(); });

  AppHost host;
  host.windowManager = &windowManager;
  host.channel = &channel;
  host.firstPage = [] { return std::make_unique<SplashScreen>(); };
  host.initTray = [&tray] { tray.init(); };
  host.showWindow = !QCoreApplication::arguments().contains(QLatin1String(launchAtLoginArgument));

  std::unique_ptr<MyApp> root;
  [[maybe_unused]] auto starting = start(host, root, window);
  const int status = QApplication::exec();
  root.reset();
  return status;
}
