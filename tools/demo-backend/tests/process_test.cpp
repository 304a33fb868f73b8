// The program as an operator meets it: command line, data folder, certificate, signals.
#include "demo_backend.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <regex>

namespace orvan::demo::test {
namespace {

TEST(Process, RefusesBadCommandLines) {
  TempDir dir;
  const std::string data = (dir.path() / "data").string();
  writeTextFile(dir.path() / "bad.json", R"({"areas": "everywhere"})");
  struct Case {
    std::vector<std::string> arguments;
    const char* says;
  };
  const std::vector<Case> cases{
      {{"--listen", "127.0.0.1:0"}, "--data"},
      {{"--data", data, "--listen", "0.0.0.0:0"}, "loopback"},
      {{"--data", data, "--listen", "192.0.2.1:0"}, "loopback"},
      {{"--data", data, "--listen", "[::]:0"}, "loopback"},
      {{"--data", data, "--listen", "127.0.0.1"}, "ADDRESS:PORT"},
      {{"--data", data, "--listen", "127.0.0.1:70000"}, "ADDRESS:PORT"},
      {{"--data", data, "--listen"}, "needs a value"},
      {{"--data", data, "--verbose"}, "unknown argument"},
      {{"--data", data, "--listen", "127.0.0.1:0", "--config", (dir.path() / "none.json").string()},
       "cannot read"},
      {{"--data", data, "--listen", "127.0.0.1:0", "--config", (dir.path() / "bad.json").string()},
       "\"areas\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> command{ORVAN_DEMO_BACKEND};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(c.says);
    const auto finished = runToEnd(command);
    EXPECT_GT(finished.exitCode, 0);
    EXPECT_NE(finished.output.find(c.says), std::string::npos) << finished.output;
    EXPECT_EQ(finished.output.find("listening"), std::string::npos);
  }
}

// What the client's TLS stack does with ORVAN_EXTRA_CA_FILE, done by curl: the server
// certificate verifies against ca.pem for both names it is made for, and not without it.
TEST(Process, CertificateVerifiesAgainstItsOwnCa) {
  TempDir dir;
  const auto data = dir.path() / "data";
  std::string caBefore;
  // Each pass starts a backend on the same data folder; the second pass finds no server.pem
  // because the first pass deleted it, so the backend must make a new server certificate, which
  // must still chain to the unchanged ca.pem.
  for (const char* run : {"first start", "server certificate remade"}) {
    SCOPED_TRACE(run);
    DemoBackend backend(1, data);
    ASSERT_TRUE(backend.ready());
    const std::string port = std::to_string(backend.port());
    const std::string ca = (data / "ca.pem").string();
    struct Case {
      std::string host;
      bool trustCa;
      int exitCode;
    };
    const std::vector<Case> cases{
        {"127.0.0.1", true, 0}, {"localhost", true, 0}, {"127.0.0.1", false, 60}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.host + (c.trustCa ? " with ca.pem" : " without"));
      // --noproxy "*" keeps any proxy settings in the environment off the loopback connection, and
      // -o /dev/null with -w "%{http_code}" leaves only the status code in the output.
      std::vector<std::string> command{"curl", "-sS",       "--noproxy", "*",
                                       "-o",   "/dev/null", "-w",        "%{http_code}"};
      if (c.trustCa) command.insert(command.end(), {"--cacert", ca});
      command.push_back("https://" + c.host + ":" + port + "/templates/rule");
      const auto finished = runToEnd(command);
      EXPECT_EQ(finished.exitCode, c.exitCode) << finished.output;
      if (c.exitCode == 0) {
        // Only a completed TLS exchange matters here; the backend answers this path with 404,
        // which the check pins.
        EXPECT_EQ(finished.output, "404");
      }
    }
    const auto caNow = runToEnd({"cat", ca}).output;
    // The first pass records the CA and the second compares against it, so remaking server.pem
    // must leave ca.pem as it was.
    if (caBefore.empty()) caBefore = caNow;
    EXPECT_EQ(caNow, caBefore) << "the CA the client trusts stays";
    EXPECT_EQ(backend.stop(SIGTERM), 0);
    // Deleting server.pem after a clean stop is what forces the next pass to remake it.
    std::filesystem::remove(data / "server.pem");
  }
}

TEST(Process, DataFolderIsPrivate) {
  TempDir dir;
  // Neither "nested" nor "data" exists yet, so the backend has to create both levels.
  const auto data = dir.path() / "nested" / "data";
  DemoBackend backend(1, data);
  ASSERT_TRUE(backend.ready());
  // One device is registered first so that state.json exists for the checks below.
  backend.registerDevice("device-files", 0);
  struct Case {
    const char* name;
    mode_t mode;
  };
  // The empty name makes data / "" the folder itself, expected at 0700; key files, the admin token
  // and state.json are owner-only 0600, and the two certificates are readable by all at 0644.
  const std::vector<Case> cases{{"", 0700},           {"admin-token", 0600}, {"ca.key", 0600},
                                {"server.key", 0600}, {"state.json", 0600},  {"ca.pem", 0644},
                                {"server.pem", 0644}};
  for (const auto& c : cases) {
    struct stat info {};
    ASSERT_EQ(::stat((data / c.name).c_str(), &info), 0) << c.name;
    // Masking with 0777 drops the file-type, setuid, setgid and sticky bits, so only permission
    // bits are compared.
    EXPECT_EQ(info.st_mode & 0777, c.mode) << c.name;
  }
  // 32 lowercase hex digits, the equivalent of 16 bytes.
  EXPECT_TRUE(std::regex_match(backend.adminToken(), std::regex("[0-9a-f]{32}")));
}

TEST(Process, StopsCleanlyOnSignals) {
  // Both signals must end the process with exit code 0.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    DemoBackend backend(2);
    ASSERT_TRUE(backend.ready());
    // Two listeners must be bound to different ports.
    EXPECT_NE(backend.port(0), backend.port(1));
    EXPECT_EQ(backend.stop(signal), 0);
  }
}

}  // namespace
}  // namespace orvan::demo::test
