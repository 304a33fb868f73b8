// asset-cipher: encrypts or decrypts a configuration template with the deployment's
// template cipher. The build uses it to turn the plain template sources into the shipped
// rule.dat and global.dat; developers use it to read a template the client stored.
//
//   asset-cipher encrypt <plain input> <encrypted output>
//   asset-cipher decrypt <encrypted input> <plain output>
//
// "-" as a path means standard input or output.
#include "engine/asset_cipher.h"

#include <deploy_settings.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      throw std::runtime_error("cannot open " + path);
    }
    in = &file;
  }
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(*in),
                                  std::istreambuf_iterator<char>()};
  if (in->bad()) {
    throw std::runtime_error("cannot read " + path);
  }
  return bytes;
}

void writeAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file;
  std::ostream* out = &std::cout;
  if (path != "-") {
    file.open(path, std::ios::binary | std::ios::trunc);
    if (!file) {
      throw std::runtime_error("cannot create " + path);
    }
    out = &file;
  }
  out->write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  out->flush();
  if (!*out) {
    throw std::runtime_error("cannot write " + path);
  }
}

int usage() {
  std::cerr << "usage: asset-cipher encrypt|decrypt <input> <output>   (\"-\" = stdin/stdout)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    return usage();
  }
  const std::string_view mode = argv[1];
  if (mode != "encrypt" && mode != "decrypt") {
    return usage();
  }
  try {
    const AssetCipher cipher = AssetCipher::fromText(deploy::assetKey, deploy::assetIv);
    const auto input = readAll(argv[2]);
    writeAll(argv[3], mode == "encrypt" ? cipher.encrypt(input) : cipher.decrypt(input));
  } catch (const std::exception& error) {
    std::cerr << "asset-cipher: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
