// The shell's command channel: page messages queued and answered one at a time, the shell's own
// operations ("plugin:<service>|<op>") and the program's command handler.
#include <iostream>

#include "shell/app_impl.hpp"
#include "shell/args.hpp"

namespace shell {

void AppImpl::on_message(WindowImpl& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  if (!w.from_own_page()) {
    // Pages from elsewhere get no answer at all.
    webkit_script_message_reply_unref(reply);
    return;
  }
  char* text = jsc_value_to_string(value);
  JSCContext* ctx = jsc_value_get_context(value);
  if (ctx) g_object_ref(ctx);
  queue_.push_back(Pending{w.label(), text ? text : "", reply, ctx});
  g_free(text);
  drain();
}

void AppImpl::drain() {
  if (busy_) return;  // a command runs (maybe in a nested dialog loop): keep arrival order
  busy_ = true;
  while (!queue_.empty()) {
    Pending p = std::move(queue_.front());
    queue_.pop_front();
    handle_one(p);
  }
  busy_ = false;
}

// Creating and dropping a JSC context per answer tears down a whole VM each time, which
// crashed at exit; the message's context lives as long as the page does.
Responder AppImpl::responder_for(WebKitScriptMessageReply* reply, JSCContext* ctx) {
  return make_responder([reply, ctx](bool ok, std::string text) {
    if (ok && ctx) {
      JSCValue* v = jsc_value_new_string(ctx, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply, ok ? "no script context" : text.c_str());
    }
    webkit_script_message_reply_unref(reply);
    if (ctx) g_object_unref(ctx);
  });
}

void AppImpl::handle_one(Pending& p) {
  Responder responder = responder_for(p.reply, p.context);
  auto parsed = parse_request(p.text);
  if (!parsed) {
    responder.reject(parsed.error());
    return;
  }
  Request req = std::move(parsed.value());
  req.window_label = p.window_label;
  req.responder = responder;
  if (auto refused = gate::refuse(req)) {
    responder.reject(*refused);
    return;
  }
  bool handled = false;
  bool ok = run_guarded("command", [&] {
    try {
      if (req.name.rfind("plugin:", 0) == 0) {
        handled = handle_plugin(req);
      } else if (impl_.handler) {
        handled = impl_.handler(*this, req);
      }
    } catch (const ArgError& e) {
      handled = true;
      req.responder.reject(argument_error(req.name, e.key, e.reason));
    }
  });
  if (!ok) {
    responder.reject("command " + req.name + " failed unexpectedly");
    return;
  }
  if (!handled) responder.reject(not_found_error(req.name));
}

bool AppImpl::handle_plugin(Request& req) {
  auto bar = req.name.find('|');
  if (bar == std::string::npos) return false;
  std::string svc = req.name.substr(7, bar - 7);
  std::string op = req.name.substr(bar + 1);
  std::string key = svc + "|" + op;
  if (!allowed(req.window_label, key)) {
    req.responder.reject(not_allowed_error(key));
    return true;
  }
  if (svc == "event") return handle_event_op(op, req);
  if (svc == "window") return handle_window_op(op, req);
  if (svc == "app") return handle_app_op(op, req);
  Service* s = service(svc);
  if (!s) {
    req.responder.reject(not_allowed_error(key));
    return true;
  }
  if (!s->handle(*this, op, req)) req.responder.reject(not_allowed_error(key));
  return true;
}

bool AppImpl::handle_event_op(const std::string& op, Request& req) {
  auto* w = dynamic_cast<WindowImpl*>(window(req.window_label));
  ArgReader r(req);
  std::string event = r.text("event");
  if (event.empty()) {
    req.responder.reject("invalid args `event` for command `plugin:event|" + op + "`: missing event name");
    return true;
  }
  if (op == "listen") {
    if (w) w->subscriptions.insert(event);
  } else if (op == "unlisten") {
    if (w) w->subscriptions.erase(event);
  } else if (op == "emit") {
    if (w && event == kPageDrawnEvent) {
      // The page loaded again after its web process ended has put its listeners in place: what it
      // does not listen to now is not its to catch up on.
      if (w->page_restarting)
        std::cerr << "[shell] page drawn again window=" << w->label() << " — events for it are no longer held" << std::endl;
      w->page_restarting = false;
      w->page_drawn();
    }
    emit(event, req.args.contains("payload") ? req.args["payload"] : json(nullptr));
  } else if (op == "emit_to") {
    std::string target = r.opt_text("target").value_or("");
    emit_to(target, event, req.args.contains("payload") ? req.args["payload"] : json(nullptr));
  } else {
    return false;
  }
  req.responder.resolve(nullptr);
  // After the answer, so the page's listener is in place when a held event arrives.
  if (op == "listen" && w) release_held(w->label(), event);
  return true;
}

bool AppImpl::handle_app_op(const std::string& op, Request& req) {
  if (op == "version") req.responder.resolve(manifest_.version);
  else if (op == "name") req.responder.resolve(manifest_.product_name);
  else if (op == "identifier") req.responder.resolve(manifest_.identifier);
  else if (op == "shell_version") req.responder.resolve("1.0.0");
  else if (op == "supports_multiple_windows") req.responder.resolve(true);
  else if (op == "bundle_type") req.responder.resolve(nullptr);
  else return false;
  return true;
}

}  // namespace shell
