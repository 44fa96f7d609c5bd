/*
 * Checks the parts an update depends on: parsing the release manifest, comparing versions,
 * verifying the package signature and the version bound to it, and replacing the AppImage on disk.
 * A Signer creates fresh keys and minisign-format signatures with libsodium, so the verifier is
 * tried on real signatures instead of stored samples. Other tests go through the updater and
 * resources services on a FakeApp, or use the handle table directly. The updater service test
 * changes APPIMAGE, which belongs to the whole process, so it has to unset it again.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include "fake_app.hpp"
#include "shell/services/resources/resources.hpp"
#include "shell/services/updater/updater.hpp"

using namespace testsvc;
using namespace shell::updater;

namespace {

// The encoded length includes the NUL that sodium_bin2base64 writes, so the last byte is cut off
// afterwards. Three raw bytes, for example, need a buffer of 5 and leave 4 characters.
std::string b64(const std::string& raw) {
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair and signer, as the release build would make them.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // Eight bytes in file order; the key file's comment shows them as hex in reverse,
  // 0807060504030201. Each Signer starts with this id, so two signers differ only in their keys
  // until a test changes it.
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  // sodium_init returns 1 when the library is already set up, so later Signers pass too; only a
  // negative result is a failure. It has to come before the key pair is made.
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // Encodes twice: the inner line holds Ed, the 8-byte id and the 32-byte key, 42 bytes in all,
  // and then the whole two-line file is encoded again, which is the form parse_public_key is
  // given.
  std::string public_file_b64() const {
    std::string line = b64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk));
    return b64("untrusted comment: minisign public key 0807060504030201\n" + line + "\n");
  }
  // Builds the four-line signature file and encodes it as a whole. With prehash the 64-byte
  // BLAKE2b hash is signed and the tag is ED; without it the data itself is signed and the tag is
  // Ed. The tag and the signed bytes must change together, or verification would look at the wrong
  // input.
  std::string sign(const std::string& data, bool prehash = true, const std::string& comment = "timestamp:1 file:x") {
    unsigned char sig[64];
    if (prehash) {
      unsigned char h[crypto_generichash_BYTES_MAX];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, h, sizeof h, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    }
    std::string s(reinterpret_cast<char*>(sig), 64);
    // The second signature covers the 64 raw bytes of the first one followed by the comment text,
    // without its "trusted comment: " label. This ties the comment to this one package signature.
    std::string signed_comment = s + comment;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), sk);
    std::string text = "untrusted comment: signature from minisign secret key\n" +
                       b64(std::string(prehash ? "ED" : "Ed") + key_id + s) + "\ntrusted comment: " + comment + "\n" +
                       b64(std::string(reinterpret_cast<char*>(global), 64)) + "\n";
    return b64(text);
  }
};

TEST(Minisign, GoodSignaturesPassAndEveryTamperingFails) {
  Signer signer;
  auto key = parse_public_key(signer.public_file_b64());
  ASSERT_TRUE(key.ok()) << key.error();
  // The literal is split because E is a hex digit: written in one piece, it would become part of
  // the \x7f escape.
  std::string package = "\x7f" "ELF the new AppImage";
  EXPECT_TRUE(verify_signature(*key, package, signer.sign(package)).ok());
  EXPECT_TRUE(verify_signature(*key, package, signer.sign(package, false)).ok());

  EXPECT_FALSE(verify_signature(*key, package + "!", signer.sign(package)).ok());
  // A trusted comment changed after signing.
  std::string sig_text;
  {
    std::string decoded(1000, '\0');
    std::size_t len;
    std::string s = signer.sign(package);
    sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), s.data(), s.size(), nullptr,
                      &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    decoded.resize(len);
    auto pos = decoded.find("file:x");
    sig_text = decoded.replace(pos, 6, "file:y");
  }
  EXPECT_FALSE(verify_signature(*key, package, sig_text).ok());

  Signer other;
  other.key_id = signer.key_id;  // same id, different key
  EXPECT_FALSE(verify_signature(*key, package, other.sign(package)).ok());
  Signer renamed;
  EXPECT_FALSE(verify_signature(*parse_public_key(renamed.public_file_b64()), package, signer.sign(package)).ok());
  EXPECT_FALSE(verify_signature(*key, package, "").ok());
  // Key ids are random bytes: high ones included.
  Signer high;
  // Bytes from 0x80 up are negative where char is signed, so this id catches code that widens them
  // without going through unsigned char.
  high.key_id = "\x80\xff\x7f\x01\xc3\x10\x9a\xee";
  auto high_key = parse_public_key(high.public_file_b64());
  ASSERT_TRUE(high_key.ok());
  EXPECT_TRUE(verify_signature(*high_key, package, high.sign(package)).ok());
  EXPECT_FALSE(verify_signature(*key, package, "not a signature").ok());
}

TEST(Minisign, ThisBuildsPlaceholderKeyIsRefused) {
  FakeApp app;
  // The updater service test further down relies on this key being refused as well; a manifest
  // with a usable key would change both results.
  auto key = parse_public_key(app.manifest().updater["pubkey"].get<std::string>());
  EXPECT_FALSE(key.ok());
}

TEST(Versions, Ordering) {
  // Only the sign of the result counts. Parts compare as numbers, so 0.1.10 is above 0.1.9
  // although it sorts lower as text, and beta.10 likewise follows beta.2. A leading v is ignored,
  // a missing part counts as zero, and a pre-release ranks below its release.
  EXPECT_GT(compare_versions("0.1.38", "0.1.37"), 0);
  EXPECT_GT(compare_versions("0.2.0", "0.1.99"), 0);
  EXPECT_GT(compare_versions("0.1.10", "0.1.9"), 0);
  EXPECT_EQ(compare_versions("v0.1.37", "0.1.37"), 0);
  EXPECT_LT(compare_versions("0.1.38-beta.1", "0.1.38"), 0);
  EXPECT_LT(compare_versions("0.1.38-beta.2", "0.1.38-beta.10"), 0);
  EXPECT_EQ(compare_versions("1.0", "1.0.0"), 0);
}

TEST(Minisign, TheSignedVersionMustBeTheOfferedOne) {
  // A genuine signature does not show that a package is the release on offer. The signature passes
  // in each of these cases, and only the version in the signed comment separates them.
  Signer signer;
  auto key = parse_public_key(signer.public_file_b64());
  ASSERT_TRUE(key.ok());
  std::string package = "\x7f" "ELF an older build";
  struct Case {
    std::string comment, offered;
    bool ok;
  };
  const Case cases[] = {
      {"timestamp:1\tfile:Vorn.AppImage\tversion:0.1.38", "0.1.38", true},
      {"timestamp:1 file:Vorn.AppImage version:v0.1.38", "0.1.38", true},
      {"timestamp:1\tfile:Vorn.AppImage\tversion:0.1.36", "0.1.38", false},  // an older build offered as newer
      {"timestamp:1\tfile:Vorn.AppImage", "0.1.38", false},                   // binds no version at all
      {"timestamp:1\tfile:Vorn.AppImage\tversion:0.1.38.1", "0.1.38", false},
      {"timestamp:1\tfile:Vorn.AppImage\tversion:", "0.1.38", false},
      {"timestamp:1\tfile:version:0.1.38", "0.1.38", false},
  };
  for (const auto& c : cases) {
    std::string comment;
    // The comment is taken from verify_signature, so the version check works on text that the
    // signature covers.
    ASSERT_TRUE(verify_signature(*key, package, signer.sign(package, true, c.comment), &comment).ok());
    EXPECT_EQ(comment, c.comment);
    EXPECT_EQ(check_signed_version(comment, c.offered).ok(), c.ok) << c.comment;
  }
  EXPECT_EQ(comment_field("timestamp:1\tfile:Vorn.AppImage", "file"), "Vorn.AppImage");
}

TEST(Releases, ManifestParsing) {
  json m = {{"version", "0.1.38"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", "https://d.example/a.AppImage"}, {"signature", "c2ln"}}}}}};
  // The result has two layers: ok says the manifest could be used, and has_value says it offers
  // something newer. Version 0.1.38 offered to 0.1.38 is therefore ok but empty.
  auto r = parse_release(m, "0.1.37");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version, "0.1.38");
  EXPECT_EQ((*r)->url, "https://d.example/a.AppImage");

  auto same = parse_release(m, "0.1.38");
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->has_value());

  // Each variant below breaks one thing and must give an error, not an empty result, which would
  // read as being up to date.
  json http = m;
  http["platforms"]["linux-x86_64"]["url"] = "http://d.example/a.AppImage";
  EXPECT_FALSE(parse_release(http, "0.1.37").ok());
  json unsigned_pkg = m;
  unsigned_pkg["platforms"]["linux-x86_64"].erase("signature");
  EXPECT_FALSE(parse_release(unsigned_pkg, "0.1.37").ok());
  EXPECT_FALSE(parse_release(m, "0.1.37", "linux-aarch64").ok());
  EXPECT_FALSE(parse_release(json::array(), "0.1.37").ok());

  // A missing size is fine, but one that is present must be a whole number of zero or more; -1, a
  // string or 1.5 fails the manifest instead of being ignored.
  EXPECT_FALSE((*r)->size.has_value());
  json sized = m;
  sized["platforms"]["linux-x86_64"]["size"] = 1234;
  EXPECT_EQ((*parse_release(sized, "0.1.37"))->size, 1234u);
  for (json bad : {json(-1), json("1234"), json(1.5)}) {
    sized["platforms"]["linux-x86_64"]["size"] = bad;
    EXPECT_FALSE(parse_release(sized, "0.1.37").ok()) << bad.dump();
  }
}

TEST(Install, ReplacesTheAppImageKeepingItsMode) {
  std::string d = make_temp_dir();
  std::string target = d + "/Vorn.AppImage";
  write_text(target, "\x7f" "ELF old");
  chmod(target.c_str(), 0755);
  // Content without the ELF mark at its start is refused and the old file keeps its bytes, so an
  // error page served as a download cannot replace the app.
  EXPECT_FALSE(install_appimage(target, "<html>error page</html>").ok());
  EXPECT_EQ(read_text(target), "\x7f" "ELF old");
  ASSERT_TRUE(install_appimage(target, "\x7f" "ELF new").ok());
  EXPECT_EQ(read_text(target), "\x7f" "ELF new");
  struct stat st;
  stat(target.c_str(), &st);
  // The mask leaves only the permission bits. Without the execute bits set above, the replaced
  // AppImage could not be started.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Installing only replaces: a target that does not exist is an error.
  EXPECT_FALSE(install_appimage(d + "/missing.AppImage", "\x7f" "ELF new").ok());
  std::system(("rm -rf '" + d + "'").c_str());
}

TEST(UpdaterService, RefusesOutsideAnAppImageAndWithoutAUsableKey) {
  FakeApp app;
  app.add(vorn::make_resources_service());
  app.add(vorn::make_updater_service());
  // The test binary may have inherited this variable, so it is cleared before the refusal is
  // checked.
  unsetenv("APPIMAGE");
  auto a = call(app, "updater", "check", {{"timeout", 20000}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("AppImage"), std::string::npos) << a.text;

  // Any value gets the check past the AppImage test and on to the key. It is unset straight after
  // the call, before the expectations, so no later test sees it.
  setenv("APPIMAGE", "/tmp/none.AppImage", 1);
  auto b = call(app, "updater", "check", {{"timeout", 20000}});
  unsetenv("APPIMAGE");
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.text.find("invalid updater public key"), std::string::npos) << b.text;
  // An automatic check of such a build asks nobody and finds no update, so nothing counts as failed.
  setenv("APPIMAGE", "/tmp/none.AppImage", 1);
  auto quiet = call(app, "updater", "check", {{"timeout", 20000}, {"automatic", true}});
  unsetenv("APPIMAGE");
  EXPECT_TRUE(quiet.ok) << quiet.text;
  EXPECT_EQ(quiet.text, "null");
  setenv("APPIMAGE", "/tmp/none.AppImage", 1);
  // No handle 99 was handed out, and the error names the handle, not the key that stopped the
  // check above.
  auto c = call(app, "updater", "download_and_install", {{"rid", 99}});
  unsetenv("APPIMAGE");
  EXPECT_EQ(c.text, "resource id is invalid");
}

TEST(Resources, CloseReleasesOnce) {
  FakeApp app;
  app.add(vorn::make_resources_service());
  uint32_t rid = shell::resources::table(app)->add(std::make_shared<int>(5));
  EXPECT_EQ(*shell::resources::table(app)->get<int>(rid), 5);
  // The entry holds an int, so asking for a string gives null: a handle of one kind cannot be used
  // as another.
  EXPECT_EQ(shell::resources::table(app)->get<std::string>(rid), nullptr);
  EXPECT_TRUE(call(app, "resources", "close", {{"rid", rid}}).ok);
  EXPECT_FALSE(call(app, "resources", "close", {{"rid", rid}}).ok);
}

TEST(Resources, OpenHandlesAreBoundedInNumberAndBytes) {
  using shell::resources::kMaxHandleBytes;
  using shell::resources::kMaxHandles;
  shell::resources::Table t;
  // The limit counts the size declared by the caller, not that of the object. Ten bytes are left
  // after this, so a request for 11 misses by one.
  auto big = t.add_bounded(std::make_shared<int>(0), kMaxHandleBytes - 10);
  ASSERT_TRUE(big.ok());
  auto over = t.add_bounded(std::make_shared<int>(1), 11);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().find("close some first"), std::string::npos) << over.error();
  // A plain 64-bit sum would wrap here: kMaxHandleBytes - 10 plus UINT64_MAX comes out as
  // kMaxHandleBytes - 11, which looks within the limit.
  EXPECT_FALSE(t.add_bounded(std::make_shared<int>(1), UINT64_MAX).ok());
  // Closing returns the bytes. Otherwise only ten of the one-byte handles below would fit.
  EXPECT_TRUE(t.close(*big));
  std::vector<uint32_t> rids;
  for (std::size_t i = 0; i < kMaxHandles; ++i) rids.push_back(*t.add_bounded(std::make_shared<int>(int(i)), 1));
  auto one_more = t.add_bounded(std::make_shared<int>(0), 1);
  ASSERT_FALSE(one_more.ok());
  // The text contains the number itself, so it has to change along with kMaxHandles.
  EXPECT_EQ(one_more.error(), "too many open handles (256): close some first");
  EXPECT_TRUE(t.close(rids[0]));
  // After one close, 255 handles hold 255 bytes. Adding kMaxHandleBytes - 256 brings the total to
  // kMaxHandleBytes - 1, so both limits are met.
  EXPECT_TRUE(t.add_bounded(std::make_shared<int>(0), kMaxHandleBytes - kMaxHandles).ok());
}

}  // namespace
