// Build tool for the loopback update build: makes a fresh minisign-format Ed25519 key pair with
// libsodium. Writes <dir>/pubkey.h (the public-key file as the manifest's Base64 text) and
// <dir>/secret.json (key id and seed, hex) with which the end-to-end test signs its packages.
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

static std::string b64(const std::string& raw) {
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

static std::string hex(const unsigned char* p, std::size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.resize(n * 2);
  return out;
}

int main(int argc, char** argv) {
  if (argc != 2 || sodium_init() < 0) {
    std::cerr << "usage: make_update_test_key <output folder>\n";
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], id[8];
  crypto_sign_keypair(pk, sk);
  randombytes_buf(id, sizeof id);
  std::string id_le_hex;
  for (int i = 7; i >= 0; --i) id_le_hex += hex(&id[i], 1);
  for (auto& c : id_le_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string key_line =
      b64("Ed" + std::string(reinterpret_cast<char*>(id), 8) + std::string(reinterpret_cast<char*>(pk), sizeof pk));
  std::string file = "untrusted comment: minisign public key " + id_le_hex + "\n" + key_line + "\n";
  std::ofstream(dir / "pubkey.h") << "#define VORN_UPDATE_PUBKEY \"" << b64(file) << "\"\n";
  std::ofstream(dir / "secret.json") << "{\"keyId\": \"" << hex(id, 8) << "\", \"seed\": \"" << hex(sk, 32) << "\"}\n";
  std::filesystem::permissions(dir / "secret.json", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return 0;
}
