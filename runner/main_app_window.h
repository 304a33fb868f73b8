#pragma once

#include <QWidget>

// The main window. The user cannot resize it (the client fits it to the screen) and it
// stays hidden until the client shows it.
class MainAppWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainAppWindow(QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;
};
