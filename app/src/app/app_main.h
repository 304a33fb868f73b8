#pragma once

#include "app/my_app.h"
#include "platform/method_channel.h"

#include <QCoroTask>
#include <QString>

#include <memory>

class WindowManager;

// What the host hands the client's logic: its main window's manager, the method channel
// "platform_channel", and how to make the first page and set up the tray.
struct AppHost {
  WindowManager* windowManager = nullptr;
  MethodChannel* channel = nullptr;
  MyApp::PageFactory firstPage;
  std::function<void()> initTray;
  // False for a start at login: the client comes up in the tray and the window waits
  // for the tray's "show".
  bool showWindow = true;
};

// The start-up sequence, each step awaited, stopping at the first that fails (its error
// reaches the caller): window, tray, engine library, home directory, base configuration,
// shared state, controller, configuration and service, engine check, the interface root,
// the system proxy cleared, "finishInit". Returns the interface root.
QCoro::Task<std::unique_ptr<MyApp>> appMain(AppHost host);

// The controller address for this run: 127.0.0.1 and a port from 10000 to 19998.
QString randomControllerAddress();
