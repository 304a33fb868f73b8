#pragma once

#include <QFunctionPointer>

#include <functional>

// The five C functions of the proxy engine library, each resolved by name at its first
// call and reused afterwards. A symbol that is missing raises AppError at every call that
// needs it (nothing is stored for it), so the failure reaches whoever asked.
class EngineBinding {
 public:
  using SymbolLookup = std::function<QFunctionPointer(const char* name)>;

  explicit EngineBinding(SymbolLookup lookup);

  unsigned char StartService();
  unsigned char SetConfig(const char* path);
  char* StartRust(const char* address);
  unsigned char SetHomeDir(const char* directory);
  unsigned char VerifyMMDB(const char* path);

 private:
  using StartServiceFn = unsigned char (*)();
  using TextToResultFn = unsigned char (*)(const char*);
  using StartRustFn = char* (*)(const char*);

  template <typename Fn>
  Fn resolve(const char* name, QFunctionPointer& address, Fn& call);

  SymbolLookup lookup_;

  // Address and callable of each function, empty until its first call.
  QFunctionPointer StartServicePtr_ = nullptr;
  StartServiceFn StartService_ = nullptr;
  QFunctionPointer SetConfigPtr_ = nullptr;
  TextToResultFn SetConfig_ = nullptr;
  QFunctionPointer StartRustPtr_ = nullptr;
  StartRustFn StartRust_ = nullptr;
  QFunctionPointer SetHomeDirPtr_ = nullptr;
  TextToResultFn SetHomeDir_ = nullptr;
  QFunctionPointer VerifyMMDBPtr_ = nullptr;
  TextToResultFn VerifyMMDB_ = nullptr;
};
