#pragma once

#include <QString>

#include <stdexcept>

// The one error type the client raises. Its text is what a caller may show: messages that
// reach the user are written in the user's language by whoever raises them.
class AppError : public std::runtime_error {
 public:
  explicit AppError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}

  [[nodiscard]] const QString& text() const noexcept { return text_; }

 private:
  QString text_;
};
