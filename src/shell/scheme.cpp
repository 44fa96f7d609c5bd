// The shell's custom scheme: the embedded front end and the services' byte routes, served to the
// web context that every window shares.
#include <libsoup/soup.h>

#include "shell/app_impl.hpp"

namespace shell {

void AppImpl::make_context() {
  // Read by the web process this context starts (a value the user set wins). JavaScriptCore lets
  // a page's heap reach 32 MiB before it collects, and doubles it from there: the editor's page
  // lives on 8-9 MiB, so every capture's spent messages, manifests and pixel buffers stayed
  // resident until then. glibc's adaptive threshold put freed picture-sized buffers in its main
  // heap, which it keeps; a fixed one maps them on their own and gives them back when freed.
  g_setenv("JSC_largeHeapSize", "8388608", FALSE);
  g_setenv("JSC_smallHeapGrowthFactor", "1.5", FALSE);
  // Its young-generation collections let what a capture briefly kept pile up in the old one: a run
  // of captures grew the heap from 15 to 60 MiB before a full collection, and the allocator kept
  // much of it. The page's live heap is about 10 MiB, so a full collection each time costs a few ms.
  g_setenv("JSC_useGenerationalGC", "false", FALSE);
  g_setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=262144", FALSE);
  // WebKit lets go of what a page no longer uses (dead cache entries, collected garbage and its
  // compiled code, the allocator's free pages) only once the process passes a share of its memory
  // limit, which is the machine's memory up to 3 GiB: a page that lives on tens of MiB never did,
  // and each capture's spent buffers stayed resident. Against a limit the page is always past, it
  // lets go every 10 s; it is never killed for its size (no kill threshold).
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 64);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.25);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 10);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // One page that never navigates: no back-forward pages, and decoded images and dead resources
  // leave memory when nothing shows them (a browser's cache would keep every capture decoded).
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      context_, kScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<AppImpl*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
  if (impl_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       static_cast<AppImpl*>(self)->on_automation(session);
                     }),
                     this);
  }
}

void AppImpl::on_automation(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, manifest_.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     auto* app = static_cast<AppImpl*>(self);
                     // The driver drives the existing main window.
                     auto* w = dynamic_cast<WindowImpl*>(app->window("main"));
                     return w ? w->view_ : nullptr;
                   }),
                   this);
}

std::string AppImpl::csp() const {
  std::string policy = manifest_.content_security_policy;
  std::string digests;
  for (std::size_t i = 0; i < manifest_.assets->digest_count; ++i) {
    if (manifest_.assets->script_digests[i].empty()) continue;
    digests += " ";
    digests += manifest_.assets->script_digests[i];
  }
  auto pos = policy.find("script-src 'self'");
  if (pos != std::string::npos) policy.insert(pos + std::string("script-src 'self'").size(), digests);
  return policy;
}

void AppImpl::respond(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
                      const std::string& csp_header) {
  // The body is handed over, not copied: a file or capture may be hundreds of megabytes.
  auto* owned = new std::string(std::move(body));
  auto* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                           +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  std::size_t size = owned->size();
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(resp, status, nullptr);
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (!csp_header.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp_header.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WindowImpl* AppImpl::window_of_view(WebKitWebView* view) {
  std::lock_guard lock(windows_mutex_);
  for (auto& [_, w] : windows_)
    if (w->view_ == view) return w.get();
  return nullptr;
}

void AppImpl::serve(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  if (path.rfind("/__", 0) == 0) {
    serve_service(request, path);
    return;
  }
  const EmbeddedAsset* asset = find_asset(*manifest_.assets, path);
  if (!asset || path == "/") asset = find_asset(*manifest_.assets, "/index.html");
  if (!asset) {
    respond(request, 404, "text/plain", "not found", "");
    return;
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    respond(request, 500, "text/plain", "corrupt asset", "");
    return;
  }
  respond(request, 200, content_type_for(asset->path), std::move(*bytes), csp());
}

void AppImpl::serve_service(WebKitURISchemeRequest* request, const std::string& path) {
  auto* view = webkit_uri_scheme_request_get_web_view(request);
  WindowImpl* w = view ? window_of_view(view) : nullptr;
  if (!w || !w->from_own_page()) {
    respond(request, 403, "text/plain", "not allowed", "");
    return;
  }
  auto slash = path.find('/', 3);
  std::string name = path.substr(3, slash == std::string::npos ? std::string::npos : slash - 3);
  SchemeRequest req;
  req.op = slash == std::string::npos ? "" : path.substr(slash + 1);
  req.window_label = w->label();
  req.method = webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_QUERY, nullptr)) {
    if (const char* q = g_uri_get_query(parsed)) {
      if (GHashTable* params = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
        GHashTableIter it;
        gpointer k, v;
        g_hash_table_iter_init(&it, params);
        while (g_hash_table_iter_next(&it, &k, &v)) req.query[static_cast<char*>(k)] = static_cast<char*>(v);
        g_hash_table_unref(params);
      }
    }
    g_uri_unref(parsed);
  }
  // Reading the body and the service's work (decoding, file reads, encoding) run on the scheme's
  // own worker, one request after the other in arrival order, so the main loop never waits for
  // them; the answer is sent from the main loop.
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  Service* s = service(name);
  g_object_ref(request);
  scheme_worker_.push([this, request, body, s, req = std::make_shared<SchemeRequest>(std::move(req))] {
    auto res = std::make_shared<SchemeResponse>();
    bool handled = false;
    if (body) {
      char buf[65536];
      gssize n;
      while ((n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr)) > 0) {
        if (req->body.size() + static_cast<std::size_t>(n) > kMaxSchemeBodyBytes) {
          handled = true;
          res->status = 413;
          res->content_type = "text/plain";
          res->body = "The request body is larger than " + std::to_string(kMaxSchemeBodyBytes >> 20) + " MiB";
          req->body.clear();
          req->body.shrink_to_fit();
          break;
        }
        req->body.append(buf, static_cast<std::size_t>(n));
      }
      g_object_unref(body);
    }
    if (!handled && s) run_guarded("scheme request", [&] { handled = s->handle_scheme(*this, *req, *res); });
    post_to_main([this, request, handled, res] {
      if (!handled) respond(request, 404, "text/plain", "not found", "");
      else respond(request, res->status, res->content_type, std::move(res->body), "");
      g_object_unref(request);
    });
  });
}

}  // namespace shell
