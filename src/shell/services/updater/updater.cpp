/*
 * Looks for a newer release at HTTPS endpoints, downloads its package, checks a minisign signature
 * and replaces the running AppImage. handle passes the work to a spawned task; check stores what
 * it finds as an Update resource and returns its rid, which the page sends back for run_update to
 * find it again. Package bytes enter Update::verified only after the signature and the signed
 * version have both passed, and installing takes its bytes from there, so a download must come
 * before an install. Failures travel as error values up to the responder.
 */
#include "shell/services/updater/updater.hpp"

#include <libsoup/soup.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "common/json_depth.hpp"
#include "shell/services/fs/fs.hpp"
#include "shell/services/resources/resources.hpp"

namespace shell::updater {

namespace {

// Skips whitespace in the text, but any other character left over makes the decode fail, since no
// end pointer is passed. The buffer starts as long as the text, which is enough because decoding
// shrinks it, and is then cut to the real length.
std::optional<std::string> from_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// Blank lines are dropped and a trailing carriage return is removed, so callers can address lines
// by position: "a\r\n\r\nb" gives "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// The file's text whether it came as the text itself or as Base64 of it.
std::string file_text(const std::string& given) {
  if (given.rfind("untrusted comment:", 0) == 0) return given;
  auto decoded = from_base64(given);
  if (decoded && decoded->rfind("untrusted comment:", 0) == 0) return *decoded;
  // Neither form matched, so the input is passed on as it is. This lets a bare key line without
  // its comment reach parse_public_key.
  return given;
}

}  // namespace

// Takes the last non-empty line, so both a whole key file with its comment line and the key line
// alone are accepted.
vorn::Result<PublicKey> parse_public_key(const std::string& text) {
  auto lines = lines_of(file_text(text));
  std::string key_line = lines.empty() ? "" : lines.back();
  auto raw = from_base64(key_line);
  // The decoded key is 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
  // The copies below rely on this exact size.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return vorn::err("invalid updater public key: not a minisign Ed25519 key");
  PublicKey k;
  std::copy(raw->begin() + 2, raw->begin() + 10, k.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), k.key.begin());
  return k;
}

// Two signatures must hold: one over the package and one over the first signature plus the trusted
// comment. trusted_comment may be null and is written only after both have passed.
vorn::Status verify_signature(const PublicKey& key, const std::string& data, const std::string& signature,
                              std::string* trusted_comment) {
  // sodium_init returns 1 when it has run before, so only a negative result is a failure.
  if (sodium_init() < 0) return vorn::err("signature check unavailable");
  auto lines = lines_of(file_text(signature));
  // Expected order of lines: untrusted comment, package signature, trusted comment, global
  // signature. Further lines are ignored.
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind("trusted comment: ", 0) != 0)
    return vorn::err("invalid update signature: not a minisign signature");
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is 64 bytes with no header. The fixed offsets below depend on these sizes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return vorn::err("invalid update signature: malformed");
  // Bytes compared unsigned: a key id byte of 0x80 or more must not read as negative.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), reinterpret_cast<const uint8_t*>(sig->data()) + 2))
    return vorn::err("invalid update signature: signed with another key");
  auto* s = reinterpret_cast<const unsigned char*>(sig->data()) + 10;
  bool prehashed;
  // "Ed" signs the package bytes themselves, "ED" signs their 64-byte BLAKE2b hash. Both use the
  // same key.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') prehashed = false;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') prehashed = true;
  else return vorn::err("invalid update signature: unknown algorithm");
  int rc;
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(s, hash, sizeof hash, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(s, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     key.key.data());
  }
  if (rc != 0) return vorn::err("invalid update signature: the package does not match its signature");
  // The global signature covers the 64 raw signature bytes followed by the comment text without
  // its prefix. This ties the comment to this package, so a comment taken from another signature
  // fails.
  std::string trusted = std::string(sig->data() + 10, 64) + lines[2].substr(std::string("trusted comment: ").size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()), trusted.size(),
                                  key.key.data()) != 0)
    return vorn::err("invalid update signature: the trusted comment does not match");
  if (trusted_comment) *trusted_comment = lines[2].substr(std::string("trusted comment: ").size());
  return {};
}

// Finds the first "name:value" word among words parted by spaces or tabs. From "timestamp:5
// version:1.2.0" the name "version" gives "1.2.0"; "version:" alone gives an empty string, not
// nullopt.
std::optional<std::string> comment_field(const std::string& comment, const std::string& name) {
  std::size_t i = 0;
  while (i < comment.size()) {
    std::size_t j = comment.find_first_of(" \t", i);
    if (j == std::string::npos) j = comment.size();
    std::string part = comment.substr(i, j - i);
    if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == ':')
      return part.substr(name.size() + 1);
    i = j + 1;
  }
  return std::nullopt;
}

// The package signature alone does not say which release it belongs to: an older package with a
// valid signature would pass under a newer version number. The signed comment must therefore name
// the version that the manifest offered.
vorn::Status check_signed_version(const std::string& trusted_comment, const std::string& offered) {
  auto v = comment_field(trusted_comment, "version");
  if (!v) return vorn::err("invalid update signature: the signature names no version");
  std::string signed_version = *v;
  // parse_release strips the same single lower-case "v" from the offered version, so both sides
  // are compared in one form.
  if (!signed_version.empty() && signed_version[0] == 'v') signed_version.erase(0, 1);
  // Equal as text, not as ordered versions: "1.2" must not stand in for "1.2.0" of another build.
  if (signed_version != offered)
    return vorn::err("invalid update signature: the package is signed as version " + *v + ", offered as " + offered);
  return {};
}

// Gives -1, 0 or 1 in the order of semantic versions, with a leading "v" ignored and missing
// number parts read as 0. It does not reject malformed input; odd parts are compared as text.
int compare_versions(const std::string& a_in, const std::string& b_in) {
  auto split = [](std::string v) {
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
    // Build metadata has no rank, so "1.2.0+5" equals "1.2.0". It is cut before the dash is looked
    // for, because the metadata may contain dashes too.
    auto plus = v.find('+');
    if (plus != std::string::npos) v.resize(plus);
    // Only the first dash separates: "1.2.0-beta-2" has the pre-release "beta-2". Without a dash,
    // substr(0, npos) below keeps the whole text.
    auto dash = v.find('-');
    std::string pre = dash == std::string::npos ? "" : v.substr(dash + 1);
    std::string core = v.substr(0, dash);
    std::vector<std::string> parts;
    std::stringstream ss(core);
    for (std::string p; std::getline(ss, p, '.');) parts.push_back(p);
    while (parts.size() < 3) parts.push_back("0");
    return std::make_pair(parts, pre);
  };
  auto cmp_part = [](const std::string& x, const std::string& y) {
    bool xn = !x.empty() && x.find_first_not_of("0123456789") == std::string::npos;
    bool yn = !y.empty() && y.find_first_not_of("0123456789") == std::string::npos;
    // Digits are compared by value, so 10 ranks above 9, which a text comparison would turn round.
    if (xn && yn) {
      unsigned long long xv = std::strtoull(x.c_str(), nullptr, 10), yv = std::strtoull(y.c_str(), nullptr, 10);
      return xv < yv ? -1 : xv > yv ? 1 : 0;
    }
    // A numeric part ranks below a text part, so "1.0.0-1" comes before "1.0.0-alpha".
    if (xn != yn) return xn ? -1 : 1;
    return x < y ? -1 : x > y ? 1 : 0;
  };
  auto [ap, apre] = split(a_in);
  auto [bp, bpre] = split(b_in);
  for (std::size_t i = 0; i < std::max(ap.size(), bp.size()); ++i) {
    int c = cmp_part(i < ap.size() ? ap[i] : "0", i < bp.size() ? bp[i] : "0");
    if (c) return c;
  }
  // With equal numbers the version without a pre-release is the newer one: "1.0.0" ranks above
  // "1.0.0-rc.1".
  if (apre.empty() != bpre.empty()) return apre.empty() ? 1 : -1;
  std::stringstream as(apre), bs(bpre);
  std::string x, y;
  for (;;) {
    // Both sides are read before either is tested, so they stay in step. If one runs out first it
    // is the lower: "beta" comes before "beta.1", and "beta.2" before "beta.10".
    bool hx = static_cast<bool>(std::getline(as, x, '.')), hy = static_cast<bool>(std::getline(bs, y, '.'));
    if (!hx || !hy) return hx == hy ? 0 : (hx ? 1 : -1);
    if (int c = cmp_part(x, y)) return c;
  }
}

// Has three outcomes: an error for an unusable manifest, an empty optional when the offer is not
// newer than the running version, and otherwise a filled Release.
vorn::Result<std::optional<Release>> parse_release(const json& m, const std::string& current,
                                                   const std::string& platform) {
  if (!m.is_object() || !m.contains("version") || !m["version"].is_string())
    return vorn::err("invalid update manifest: no version");
  Release r;
  r.version = m["version"].get<std::string>();
  if (!r.version.empty() && r.version[0] == 'v') r.version.erase(0, 1);
  // Decided before the package fields are read, so a manifest for the current or an older version
  // is no error even if it lacks a package for this platform.
  if (compare_versions(r.version, current) <= 0) return std::optional<Release>{};
  auto text = [](const json& o, const char* k) {
    return o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : std::string();
  };
  r.date = text(m, "pub_date");
  r.notes = text(m, "notes");
  // A manifest without "platforms" carries the address and signature at its top level. With
  // "platforms", the entry ending in "-appimage" is preferred to the plain one.
  const json* entry = &m;
  if (m.contains("platforms")) {
    const json& p = m["platforms"];
    if (!p.is_object()) return vorn::err("invalid update manifest: platforms is not an object");
    if (p.contains(platform + "-appimage")) entry = &p[platform + "-appimage"];
    else if (p.contains(platform)) entry = &p[platform];
    else return vorn::err("the update manifest has no package for " + platform);
  }
  r.url = text(*entry, "url");
  r.signature = text(*entry, "signature");
  if (entry->contains("size")) {
    const json& n = (*entry)["size"];
    // The size is optional, but a given one must be a whole number of at least 0: -1, 1.5 and "10"
    // are refused. It later becomes the download limit.
    if (!n.is_number_unsigned() && !(n.is_number_integer() && n.get<int64_t>() >= 0))
      return vorn::err("invalid update manifest: the package size is not a byte count");
    r.size = n.get<uint64_t>();
  }
  if (r.url.rfind("https://", 0) != 0) return vorn::err("invalid update manifest: the package address is not HTTPS");
  if (r.signature.empty()) return vorn::err("invalid update manifest: the package has no signature");
  r.raw = m;
  return std::optional<Release>{std::move(r)};
}

// Checks the package and the target before anything is written, so a refused package leaves the
// installed file as it was.
vorn::Status install_appimage(const std::string& target, const std::string& package) {
  // The literal is split because "\x7fELF" would read the E as another hex digit of the escape.
  if (package.size() < 4 || package.compare(0, 4, "\x7f" "ELF") != 0)
    return vorn::err("Failed to install update: the package is not an AppImage");
  struct stat st;
  if (target.empty() || target[0] != '/' || stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return vorn::err("Failed to install update: the running AppImage was not found: " + target);
  auto resolved = fs::resolve_path(target);
  if (!resolved) return vorn::err("Failed to install update: " + resolved.error());
  auto w = fs::write_file_atomic(*resolved, package.data(), package.size());
  if (!w) return vorn::err("Failed to install update: " + w.error());
  return {};
}

namespace {

// What one rid stands for. run_update holds the mutex for its whole run, so two operations on the
// same update follow one another and verified is not changed during an install.
struct Update {
  std::mutex mutex;
  Release release;
  std::optional<std::string> verified;  // package bytes that passed the signature check
};

struct Fetch {
  int status = 0;
  std::string body;
};

// Blocking GET on the calling (worker) thread. `chunk` sees the length first, then each chunk.
// `ca_file`: when not empty, the only certificates trusted (a test build's loopback server).
// Redirects are followed only to HTTPS addresses; a body longer than `max_bytes` fails.
vorn::Result<Fetch> https_get(const std::string& first_url, unsigned timeout_s, const std::string& ca_file,
                              uint64_t max_bytes, const std::function<void(std::optional<uint64_t>)>& started = {},
                              const std::function<void(std::size_t)>& chunk = {}) {
  // Any HTTP status that ends the exchange is returned in Fetch for the caller to judge; errors
  // are kept for refused addresses, failed transfers and oversized bodies.
  if (first_url.rfind("https://", 0) != 0) return vorn::err("refusing a non-HTTPS address: " + first_url);
  GTlsDatabase* database = nullptr;
  if (!ca_file.empty()) {
    GError* error = nullptr;
    database = g_tls_file_database_new(ca_file.c_str(), &error);
    if (!database) {
      std::string e = error ? error->message : "unreadable";
      if (error) g_error_free(error);
      return vorn::err("the trusted certificate file cannot be read: " + e);
    }
  }
  // libsoup applies this timeout to each wait on the socket, not to the whole transfer, so a long
  // download may take longer as long as data keeps coming.
  SoupSession* session = soup_session_new_with_options("timeout", timeout_s, "user-agent",
                                                       "VornScreenshot-updater", nullptr);
  if (database) {
    soup_session_set_tls_database(session, database);
    g_object_unref(database);
  }
  std::string url = first_url;
  SoupMessage* msg = nullptr;
  GInputStream* in = nullptr;
  GError* error = nullptr;
  // Releases whatever is held at the moment of failure, which is why in and msg must be null
  // whenever they own nothing. The message is already copied into e when the GError is freed.
  auto fail = [&](std::string e) -> vorn::Result<Fetch> {
    if (error) g_error_free(error);
    if (in) g_object_unref(in);
    if (msg) g_object_unref(msg);
    g_object_unref(session);
    return vorn::err(std::move(e));
  };
  Fetch f;
  for (int hops = 0;; ++hops) {
    msg = soup_message_new("GET", url.c_str());
    if (!msg) return fail("invalid address: " + url);
    // The session would follow any redirect, plain HTTP included; each hop is checked here.
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    in = soup_session_send(session, msg, nullptr, &error);
    if (!in) return fail(error ? error->message : "request failed");
    f.status = static_cast<int>(soup_message_get_status(msg));
    // Leaves the loop with the final answer. A redirect status without a Location header also ends
    // here and is reported as its status.
    if (!SOUP_STATUS_IS_REDIRECTION(f.status)) break;
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
    if (!location) break;
    // Location may be relative, so it is resolved against the address just requested. If it cannot
    // be parsed, next_url stays empty and fails the HTTPS test below.
    GUri* next = g_uri_parse_relative(soup_message_get_uri(msg), location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    std::string next_url;
    if (next) {
      char* text = g_uri_to_string(next);
      next_url = text;
      g_free(text);
      g_uri_unref(next);
    }
    if (next_url.rfind("https://", 0) != 0) return fail("refusing a redirect to a non-HTTPS address: " + std::string(location));
    // The count starts at 0, so ten redirects are followed and the eleventh fails, which also ends
    // a redirect loop.
    if (hops >= 10) return fail("too many redirects");
    // Each hop has its own message and stream. Both pointers are cleared after the unref, or a
    // failure in the next round would release them twice.
    g_object_unref(in);
    in = nullptr;
    g_object_unref(msg);
    msg = nullptr;
    url = next_url;
  }
  goffset len = soup_message_headers_get_content_length(soup_message_get_response_headers(msg));
  auto too_large = [&] {
    return fail("the answer is larger than " + std::to_string(max_bytes) + " bytes");
  };
  // Refuses early when the server announces too much. The length can be missing, in which case it
  // reads as 0, so the loop below counts the received bytes as well.
  if (f.status == 200 && len > 0 && static_cast<uint64_t>(len) > max_bytes) return too_large();
  if (started && f.status == 200) started(len > 0 ? std::optional<uint64_t>(static_cast<uint64_t>(len)) : std::nullopt);
  char buf[65536];
  gssize n;
  while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, &error)) > 0) {
    // Tested before the append, so the body does not grow past the limit: with a limit of 100 and
    // 90 bytes held, a read of 20 fails.
    if (f.body.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
    f.body.append(buf, static_cast<std::size_t>(n));
    if (chunk && f.status == 200) chunk(static_cast<std::size_t>(n));
  }
  // The loop ends at 0 for the end of the body and below 0 for an error, so a broken transfer is
  // not returned as a short body.
  if (n < 0) return fail(error ? error->message : "read failed");
  g_object_unref(in);
  g_object_unref(msg);
  g_object_unref(session);
  return f;
}

// Serves the page's update operations. The fields are filled in init and only read afterwards, so
// the spawned tasks use them without a lock; state that changes is kept in each Update under its
// own mutex.
class UpdaterService final : public Service {
 public:
  std::string name() const override { return "updater"; }

  vorn::Status init(App& app) override {
    app_ = &app;
    current_version_ = app.manifest().version;
    const json& cfg = app.manifest().updater;
    // Entries that are not text are skipped without a message. If none remain, check reports that
    // no endpoint is configured.
    if (cfg.contains("endpoints") && cfg["endpoints"].is_array())
      for (auto& e : cfg["endpoints"])
        if (e.is_string()) endpoints_.push_back(e.get<std::string>());
    pubkey_ = cfg.contains("pubkey") && cfg["pubkey"].is_string() ? cfg["pubkey"].get<std::string>() : "";
    ca_file_ = cfg.contains("caFile") && cfg["caFile"].is_string() ? cfg["caFile"].get<std::string>() : "";
    return {};
  }

  bool handle(App& app, const std::string& op, Request& req) override {
    // False tells the caller that the operation is not one of these. Once it is recognised the
    // result is true, even when the answer is a rejection.
    if (op != "check" && op != "download" && op != "install" && op != "download_and_install") return false;
    // The AppImage runtime sets APPIMAGE to the path of the image file, which is also the file an
    // install replaces.
    const char* appimage = std::getenv("APPIMAGE");
    if (!appimage || !*appimage) {
      req.responder.reject("updater|" + op + " is only available when running from an AppImage");
      return true;
    }
    std::string target = appimage;
    // The task can outlive this call, and req is only a reference, so everything the task needs
    // from it is copied.
    Responder responder = req.responder;
    json args = req.args;
    std::string label = req.window_label;
    App* a = &app;
    app.spawn([this, a, op, args, target, label, responder] {
      vorn::Result<json> out = op == "check" ? check(args) : run_update(*a, op, args, target, label);
      if (out) responder.resolve(*out);
      else responder.reject(out.error());
    });
    return true;
  }

 private:
  // A null result means there is nothing to install; otherwise the object describes the release
  // and carries the rid for the later operations.
  vorn::Result<json> check(const json& args) {
    // Before the network: a build without a usable key can never install anything, so its
    // automatic checks ask nobody and find nothing; only a check the user asked for says why.
    auto key = parse_public_key(pubkey_);
    if (!key) {
      if (args.contains("automatic") && args["automatic"].is_boolean() && args["automatic"].get<bool>())
        return json(nullptr);
      return vorn::err(key.error());
    }
    unsigned timeout_s = 20;
    // The page gives milliseconds and libsoup takes whole seconds, so the value is rounded up:
    // 1500 gives 2 and 2000 stays 2. The floor of 1 matters because 0 would mean no timeout.
    if (args.contains("timeout") && args["timeout"].is_number() && args["timeout"].get<double>() > 0)
      timeout_s = std::max(1u, static_cast<unsigned>(args["timeout"].get<double>() / 1000.0 + 0.999));
    if (endpoints_.empty()) return vorn::err("no update endpoint configured");
    std::string last_error;
    // Endpoints are tried in order, and only a failed request or an unexpected status moves on to
    // the next. The first one that answers 200 or 204 decides the result, even if its manifest
    // proves invalid.
    for (auto& ep : endpoints_) {
      auto f = https_get(ep, timeout_s, ca_file_, kMaxManifestBytes);
      if (!f) {
        last_error = f.error();
        continue;
      }
      if (f->status == 204) return json(nullptr);
      if (f->status != 200) {
        last_error = "update endpoint answered " + std::to_string(f->status);
        continue;
      }
      // Nesting is measured on the raw text, so a document that is too deep is refused before any
      // value is built from it.
      if (vorn::json_text_too_deep_at(f->body) != std::string::npos)
        return vorn::err("invalid update manifest: " + vorn::json_too_deep_error());
      // Exceptions are turned off for this parse, so bad JSON shows up as a discarded value.
      json m = json::parse(f->body, nullptr, false);
      if (m.is_discarded()) return vorn::err("invalid update manifest: not JSON");
      auto rel = parse_release(m, current_version_, "linux-x86_64");
      if (!rel) return vorn::err(rel.error());
      if (!*rel) return json(nullptr);
      auto u = std::make_shared<Update>();
      u->release = std::move(**rel);
      // The table now shares ownership of the Update, which keeps the release details on this
      // side: the page returns only the rid and cannot supply its own address or signature.
      uint32_t rid = resources::table(*app_)->add(u);
      return json{{"rid", rid},
                  {"currentVersion", current_version_},
                  {"version", u->release.version},
                  {"date", u->release.date.empty() ? json(nullptr) : json(u->release.date)},
                  {"body", u->release.notes.empty() ? json(nullptr) : json(u->release.notes)},
                  {"rawJson", u->release.raw}};
    }
    return vorn::err("Failed to check for updates: " + last_error);
  }

  vorn::Result<json> run_update(App& app, const std::string& op, const json& args, const std::string& target,
                                const std::string& label) {
    if (!args.contains("rid") || !args["rid"].is_number_integer() || args["rid"].get<int64_t>() < 0)
      return vorn::err(argument_error("plugin:updater|" + op, "rid", "expected a resource id"));
    uint32_t rid = args["rid"].get<uint32_t>();
    auto u = resources::table(app)->get<Update>(rid);
    if (!u) return vorn::err("resource id is invalid");
    // Held through download and install, so a second call with the same rid waits here until the
    // first has finished.
    std::lock_guard lock(u->mutex);
    if (op == "download" || op == "download_and_install") {
      auto key = parse_public_key(pubkey_);
      if (!key) return vorn::err(key.error());
      // Progress goes only to the window that asked, and each event carries the rid so that the
      // page can tell several updates apart.
      auto progress = [&](const char* event, json data) {
        json payload = {{"rid", rid}, {"event", event}};
        if (!data.is_null()) payload["data"] = std::move(data);
        app.emit_to(label, "updater-progress", payload);
      };
      // A size in the manifest lowers the limit but cannot raise it above kMaxPackageBytes;
      // without one that maximum applies.
      uint64_t limit = std::min(u->release.size.value_or(kMaxPackageBytes), kMaxPackageBytes);
      auto f = https_get(
          u->release.url, 300, ca_file_, limit,
          [&](std::optional<uint64_t> len) { progress("Started", {{"contentLength", len ? json(*len) : json(nullptr)}}); },
          [&](std::size_t n) { progress("Progress", {{"chunkLength", n}}); });
      if (!f) return vorn::err("Failed to download update: " + f.error());
      if (f->status != 200) return vorn::err("Failed to download update: server answered " + std::to_string(f->status));
      std::string comment;
      auto v = verify_signature(*key, f->body, u->release.signature, &comment);
      if (!v) return vorn::err(v.error());
      if (auto sv = check_signed_version(comment, u->release.version); !sv) return vorn::err(sv.error());
      // Reached only after both checks, so a failed download leaves earlier verified bytes in
      // place. They are stored before "Finished" is sent, and an install requested on that event
      // waits for the mutex.
      u->verified = std::move(f->body);
      progress("Finished", nullptr);
    }
    // For download_and_install this follows the block above under the same lock. A plain install
    // relies on the bytes of an earlier download of the same rid.
    if (op == "install" || op == "download_and_install") {
      if (!u->verified) return vorn::err("Failed to install update: the package has not been downloaded");
      auto st = install_appimage(target, *u->verified);
      if (!st) return vorn::err(st.error());
      // Frees the package once it is installed. After a failed install the bytes stay, so it can
      // be tried again without another download.
      u->verified.reset();
    }
    return json(nullptr);
  }

  App* app_ = nullptr;
  std::string current_version_;
  std::vector<std::string> endpoints_;
  std::string pubkey_;
  std::string ca_file_;
};

}  // namespace
}  // namespace shell::updater

namespace vorn {
std::unique_ptr<shell::Service> make_updater_service() {
  return std::make_unique<shell::updater::UpdaterService>();
}
}  // namespace vorn
