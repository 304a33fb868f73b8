// A stand-in for the engine library with results the test chooses: the binding and the
// channel are tested against it for what the real engine never does (null pointers,
// results other than 0 and 1, malformed text). FakeEngine_* functions steer it.
#include <cstring>
#include <string>

#define FAKE_ENGINE_API extern "C" __attribute__((visibility("default")))

namespace {

int nextResult = 1;
const char* nextAddress = "127.0.0.1:10001";
std::string lastArgument;
int calls = 0;

unsigned char answer(const char* argument) {
  ++calls;
  lastArgument = argument ? argument : "";
  return static_cast<unsigned char>(nextResult);
}

}  // namespace

FAKE_ENGINE_API void FakeEngine_setResult(int result) { nextResult = result; }

// nullptr makes StartRust return a null pointer.
FAKE_ENGINE_API void FakeEngine_setAddress(const char* address) { nextAddress = address; }

FAKE_ENGINE_API const char* FakeEngine_lastArgument() { return lastArgument.c_str(); }

FAKE_ENGINE_API int FakeEngine_calls() { return calls; }

FAKE_ENGINE_API unsigned char SetHomeDir(const char* directory) { return answer(directory); }

FAKE_ENGINE_API unsigned char SetConfig(const char* path) { return answer(path); }

FAKE_ENGINE_API char* StartRust(const char* address) {
  answer(address);
  return const_cast<char*>(nextAddress);
}

FAKE_ENGINE_API unsigned char StartService() { return answer(nullptr); }

#ifndef FAKE_ENGINE_WITHOUT_VERIFY
FAKE_ENGINE_API unsigned char VerifyMMDB(const char* path) { return answer(path); }
#endif
