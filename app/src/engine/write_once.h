#pragma once

#include "app/app_error.h"

#include <QString>

#include <optional>
#include <utility>

// A process-wide value that is set exactly once. Assigning it again, or reading it before
// it was set, is a programming error in the start-up order and is raised with the value's
// name, so the failing step says which value it was.
template <typename T>
class WriteOnce {
 public:
  explicit WriteOnce(const char* name) : name_(name) {}

  WriteOnce& operator=(T value) {
    if (value_) {
      throw AppError(QStringLiteral("%1 is already initialised").arg(QLatin1String(name_)));
    }
    value_ = std::move(value);
    return *this;
  }

  [[nodiscard]] const T& value() const {
    if (!value_) {
      throw AppError(QStringLiteral("%1 is not initialised yet").arg(QLatin1String(name_)));
    }
    return *value_;
  }

  operator const T&() const { return value(); }  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool isSet() const { return value_.has_value(); }

 private:
  const char* name_;
  std::optional<T> value_;
};
