#include "engine_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvan::test {

namespace {

template <typename Fn>
Fn symbol(void* handle, const char* name) {
  void* address = dlsym(handle, name);
  if (!address) {
    std::fprintf(stderr, "engine library lacks %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(address);
}

}  // namespace

EngineLibrary& EngineLibrary::get() {
  static EngineLibrary library = [] {
    void* handle = dlopen(ORVAN_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "cannot open %s: %s\n", ORVAN_ENGINE_LIBRARY, dlerror());
      std::abort();
    }
    EngineLibrary lib;
    lib.SetHomeDir = symbol<SetText>(handle, "SetHomeDir");
    lib.SetConfig = symbol<SetText>(handle, "SetConfig");
    lib.StartRust = symbol<StartRustFn>(handle, "StartRust");
    lib.StartService = symbol<StartServiceFn>(handle, "StartService");
    lib.VerifyMMDB = symbol<SetText>(handle, "VerifyMMDB");
    return lib;
  }();
  return library;
}

unsigned short freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

std::string writeTempFile(const std::string& name, const std::string& text) {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvan-engine-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

}  // namespace orvan::test
