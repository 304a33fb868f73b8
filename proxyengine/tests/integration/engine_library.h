// The engine as the client sees it: a shared library opened at run time, five C
// functions and an HTTP controller. One engine lives per process, so every test of this
// binary shares it through this fixture.
#pragma once

#include <string>

namespace orvan::test {

struct EngineLibrary {
  using SetText = unsigned char (*)(const char*);
  using StartRustFn = char* (*)(const char*);
  using StartServiceFn = unsigned char (*)();

  SetText SetHomeDir = nullptr;
  SetText SetConfig = nullptr;
  StartRustFn StartRust = nullptr;
  StartServiceFn StartService = nullptr;
  SetText VerifyMMDB = nullptr;

  // Opens the library once per process; aborts the test run if it cannot.
  static EngineLibrary& get();
};

// A port that was free a moment ago on 127.0.0.1.
unsigned short freePort();

// Writes `text` to a new file in a temporary directory and returns its path.
std::string writeTempFile(const std::string& name, const std::string& text);

}  // namespace orvan::test
