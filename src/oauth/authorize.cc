// GET /oauth/authorize with its consent page and number matching, the page's
// wait poll, and the owner device's decision.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <thread>

#include "agents/scopes.h"
#include "agents/store.h"
#include "base/ip.h"
#include "base/text.h"
#include "computer/questions.h"
#include "form/urlencoded.h"
#include "oauth/answers.h"
#include "oauth/handlers.h"
#include "oauth/http.h"
#include "oauth/limits.h"
#include "oauth/pending.h"
#include "oauth/register.h"
#include "push/deliver.h"
#include "secrets/digest.h"
#include "secrets/random.h"
#include "state/status.h"
#include "tailscale/identity.h"
#include "web/identity.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace quelt::oauth {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kCsp =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'self'; form-action "
    "'self' https: http://localhost:* http://127.0.0.1:* http://[::1]:*";
constexpr std::string_view kFrameAncestors = "; frame-ancestors 'none'";

constexpr std::string_view kStyle =
    ":root{color-scheme:dark;font:16px/1.5 system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif}"
    "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#0b0b0d;color:#f2f2f4}"
    "main{max-width:380px;padding:32px 24px}a{color:inherit}h1{font-size:20px;margin:0 0 16px}"
    ".who{display:flex;flex-direction:column;margin:0}.who span,.dim{color:#9a9aa3;font-size:14px}"
    "ul{padding-left:18px;color:#c9c9cf}"
    "button{font:inherit;padding:10px 18px;border-radius:10px;border:1px solid #333;background:#1c1c20;"
    "color:inherit;margin-right:8px;cursor:pointer}button:disabled{opacity:.5}"
    ".primary{background:#f2f2f4;border-color:#f2f2f4;color:#0b0b0d}"
    ".number{font-size:56px;font-weight:600;letter-spacing:4px;margin:4px 0}";

web::Response html_page(int status, std::string_view title, std::string_view body,
                        const std::optional<std::string>& id = std::nullopt) {
  std::string html = "<!doctype html><html lang=en><meta charset=utf-8>";
  html += "<meta name=viewport content=\"width=device-width,initial-scale=1\">";
  html += "<meta name=referrer content=\"same-origin\">";
  html += "<title>" + html_escape(title) + " \xC2\xB7 Quelt</title><style>" + std::string(kStyle) + "</style>";
  html += "<main><h1>" + html_escape(title) + "</h1>" + std::string(body) + "</main>";
  if (id) {
    html +=
        "<script>(async()=>{for(;;){await new Promise(r=>setTimeout(r,1500));let a={state:'waiting'};"
        "try{a=await (await fetch('/oauth/authorize/wait?id=" +
        html_escape(*id) +
        "',{credentials:'same-origin'})).json()}catch(e){}"
        "if(a.state==='done'){location.replace(a.to);return}"
        "if(a.state==='expired'){document.querySelector('main').innerHTML="
        "'<h1>Request expired</h1><p>Start again from the agent.</p>';return}}})()</script>";
  }
  web::Response r;
  r.status = status;
  r.body = std::move(html);
  r.set_header("Content-Type", "text/html; charset=utf-8");
  r.set_header("Cache-Control", "no-store");
  r.set_header("X-Frame-Options", "DENY");
  r.set_header("Content-Security-Policy", std::string(kCsp) + std::string(kFrameAncestors));
  return r;
}

web::Response cant_sign_in(std::string_view body) { return html_page(400, "Can't sign in", body); }

web::Response redirect_with_error(const std::string& uri, std::string_view error,
                                  const std::optional<std::string>& state, const std::string& issuer) {
  auto url = url_append_params(uri, {{"error", error}, {"state", state.value_or("")}, {"iss", issuer}});
  if (auto r = see_other_no_store(url)) return std::move(*r);
  return cant_sign_in("<p>The agent asked to be sent back somewhere it didn't register.</p>");
}

std::string two_digits() { return std::to_string(random_below_90() + 10); }

bool redirect_matches(const std::vector<std::string>& registered, const std::string& chosen) {
  const auto key = loopback_redirect_key(chosen);
  for (const auto& r : registered) {
    if (r == chosen) return true;
    if (key && loopback_redirect_key(r) == key) return true;
  }
  return false;
}

std::string display_domain(const ResolvedClient& client, const std::string& redirect_uri) {
  const std::string label = redirect_uri_label({redirect_uri});
  if (client.stored) return label;
  if (client.domain.empty()) return label;
  if (client.domain == label || label.starts_with("an app on")) return client.domain;
  return client.domain + ", returning to " + label;
}

std::string consent_page_body(const PendingAuthorization& p, const std::string& id, bool owner_device) {
  const bool use = std::find(p.scopes.begin(), p.scopes.end(), kScopeUse) != p.scopes.end();
  std::string b = "<p class=who><b>" + html_escape(p.client.name) + "</b><span>" + html_escape(p.client.domain) +
                  "</span></p><p>wants to use <b>" + html_escape(web::computer_display_name()) + "</b>.</p><ul>";
  b += use ? "<li>See the screen</li><li>Use the pointer and keyboard</li>" : "<li>See the screen</li>";
  if (p.apps) b += "<li>Only in " + html_escape(text::join(*p.apps, ", ")) + "</li>";
  b += "<li>It can't use passwords, terminals or security settings</li><li>It's told to ask you before anything "
       "risky</li></ul>";
  if (owner_device) {
    b += "<form method=post action=\"/oauth/authorize/decide\"><input type=hidden name=id value=\"" + html_escape(id) +
         "\"><button name=allow value=yes class=primary disabled>Approve</button><button name=allow "
         "value=no>Deny</button></form><p class=dim>You can revoke it any time in Quelt.</p>";
    b += "<script>(()=>{const b=document.getElementsByClassName('primary')[0];let t=null;"
         "const arm=()=>{clearTimeout(t);t=null;b.disabled=true;"
         "if(document.visibilityState==='visible'&&document.hasFocus())t=setTimeout(()=>{b.disabled=false},1000)};"
         "addEventListener('focus',arm);addEventListener('blur',arm);"
         "document.addEventListener('visibilitychange',arm);arm()})()</script>";
  } else {
    std::string link;
    if (auto status = status_read(); status && status->url) {
      std::string url = *status->url;
      while (url.ends_with('/')) url.pop_back();
      const std::string e = html_escape(url);
      link = " (<a href=\"" + e + "\" target=_blank rel=noopener>" + e + "</a>)";
    }
    b += "<p>In Quelt, tap</p><p class=number>" + html_escape(p.number) + "</p><p class=dim>Quelt asks in its viewer" +
         link +
         " and in the Quelt app on the computer. Waiting for you to approve. Didn't start this? Ignore it, or tap Deny "
         "in Quelt.</p>";
  }
  return b;
}

asio::awaitable<std::optional<TailnetWhois>> whois_of(std::string address) {
  auto r = co_await tailscale::tailscale_whois(std::move(address));
  if (!r) co_return std::nullopt;
  co_return std::move(*r);
}

void numbers_shuffle(std::vector<std::string>& numbers) {
  for (size_t i = numbers.size() - 1; i >= 1; --i) {
    uint32_t r = 0;
    if (!fill_random(std::span(reinterpret_cast<unsigned char*>(&r), sizeof r))) {
      spdlog::critical("random");
      std::abort();
    }
    std::swap(numbers[i], numbers[r % (i + 1)]);
  }
}

void oauth_consent_number(SignIns& sign_ins, std::string question, std::vector<std::string> numbers, std::string right,
                          std::string id, std::string client_id) {
  computer::QuestionBoard& board = *sign_ins.questions;
  auto asked = computer::agent_ask(board, "consent", question, numbers);
  auto answer = computer::agent_question_wait(board, std::chrono::seconds(600), asked.id, asked.slot);
  AuthorizationDecision decision;
  if (answer && answer->yes) {
    if (answer->note && *answer->note == right) {
      decision = {true, "one of your devices"};
    } else {
      spdlog::warn("agents: the wrong number was picked for {}; denied, and the agent waits 10 minutes", id);
      sign_ins.denials.record(client_id, Clock::now());
      sign_ins.push->notify("An agent's request was denied", "The number picked didn't match its sign-in page.",
                            "agent-consent");
    }
  }
  sign_ins.pending.decide(id, decision, Clock::now());
}

}  // namespace

web::Response authorize_page_handler(asio::io_context& io, const std::shared_ptr<SignIns>& signing,
                                     const web::Request& request) {
  SignIns& sign_ins = *signing;
  auto base = public_base_url(request);
  if (!base) return unknown_host();
  const auto q = form::parse_map(request.query);
  auto param = [&](const char* name) -> std::optional<std::string> {
    auto it = q.find(name);
    return it == q.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const auto client_id = param("client_id");
  if (!client_id) return cant_sign_in("<p>The request didn't say which agent it's for.</p>");
  if (!agents_store_load_with_policy().enabled) {
    return html_page(403, "Agents are turned off", "<p>The owner turned agents off on this computer.</p>");
  }
  const bool owner = from_owner_device(io, sign_ins.identity, request);
  if (!owner && (!oauth_rate_limit(sign_ins.rates, "authorize:" + *client_id, 3) ||
                 !oauth_rate_limit(sign_ins.rates, "authorize", 20))) {
    return html_page(429, "Try again soon", "<p>Too many sign-in requests right now. Try again in a minute.</p>");
  }
  if (sign_ins.denials.recent(*client_id, Clock::now())) {
    return html_page(429, "Try again later",
                     "<p>This agent's last request was denied. It can ask again in a few minutes.</p>");
  }
  auto client = client_lookup(sign_ins, *client_id);
  if (!client) return cant_sign_in("<p>" + html_escape(client.message()) + "</p>");
  std::string redirect;
  if (auto r = param("redirect_uri")) {
    redirect = *r;
  } else if (client->redirect_uris.size() == 1) {
    redirect = client->redirect_uris[0];
  } else {
    return cant_sign_in("<p>The request has no redirect URI.</p>");
  }
  if (!redirect_uri_allowed(redirect) || !redirect_matches(client->redirect_uris, redirect)) {
    return cant_sign_in("<p>The agent asked to be sent back somewhere it didn't register.</p>");
  }
  client->domain = display_domain(*client, redirect);
  const auto state = param("state");

  if (param("response_type") != "code") return redirect_with_error(redirect, "unsupported_response_type", state, *base);
  const auto challenge = param("code_challenge");
  if (!challenge || param("code_challenge_method") != "S256") {
    return redirect_with_error(redirect, "invalid_request", state, *base);
  }
  if (auto resource = param("resource")) {
    while (resource->ends_with('/')) resource->pop_back();
    if (*resource != *base + "/mcp" && *resource != *base) {
      return redirect_with_error(redirect, "invalid_target", state, *base);
    }
  }
  auto access = requested_access_parse(q);
  if (!access) return redirect_with_error(redirect, "invalid_authorization_details", state, *base);
  if (!owner && sign_ins.denials.recent("*", Clock::now())) {
    return html_page(429, "Try again later",
                     "<p>An agent's last request was denied. Agents can ask again in a few minutes.</p>");
  }
  const std::string id = random_token("").substr(0, 22);
  const std::string cookie = random_token("");
  const std::string number = two_digits();
  const std::string notice = client->name + " (" + client->domain + ") wants to " +
                             scope_consent_words(access->scopes, access->apps) +
                             ". Tap the number if its sign-in page shows it.";
  PendingAuthorization p;
  p.client = *client;
  p.redirect_uri = redirect;
  p.code_challenge = *challenge;
  p.scopes = access->scopes;
  p.cookie_hash = sha256_b64url(cookie);
  p.number = number;
  p.issuer = *base;
  p.question = notice + " [" + id + "]";
  p.state = state;
  p.apps = access->apps;
  p.created = p.last_seen = Clock::now();
  const std::string body = consent_page_body(p, id, owner);
  const std::string question = p.question;
  if (!sign_ins.pending.insert(id, owner, std::move(p), Clock::now())) {
    return html_page(429, "Try again soon",
                     "<p>Other agents are already waiting for the owner. Try again in a few minutes.</p>");
  }
  spdlog::info("agents: {} ({}) asks to use this computer{}", log_text(client->name), log_text(client->domain),
               owner ? " from an owner device" : "");
  if (!owner) {
    std::vector<std::string> numbers = {number};
    while (numbers.size() <= 3) {
      std::string n = two_digits();
      if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
    }
    numbers_shuffle(numbers);
    const bool posted =
        sign_ins.consents.post([signing, question, numbers = std::move(numbers), number, id, client_id = client->id] {
          oauth_consent_number(*signing, question, numbers, number, id, client_id);
        });
    if (!posted) {
      spdlog::warn("agents: too many sign-ins waiting for the owner; {} refused", id);
      sign_ins.pending.decide(id, AuthorizationDecision{}, Clock::now());
    }
  }
  web::Response page = html_page(200, "Allow this agent?", body, id);
  if (auto scheme = is_private_use_redirect(redirect)) {
    std::string csp = std::string(kCsp) + " " + *scheme + ":" + std::string(kFrameAncestors);
    if (header_text_ok(csp)) page.set_header("Content-Security-Policy", csp);
  }
  page.set_header("Set-Cookie", "quelt_consent_" + id + "=" + cookie +
                                    "; Path=/oauth/authorize; HttpOnly; Secure; SameSite=Strict; Max-Age=900");
  return page;
}

web::Response authorize_wait_handler(SignIns& sign_ins, const web::Request& request) {
  const auto q = form::parse_map(request.query);
  auto it = q.find("id");
  if (it == q.end()) return empty(400);
  const std::string& id = it->second;
  auto answer = [](WaitAnswer a) { return web::Response::json(200, json::to_json(a)); };
  auto pending = consent_request_lookup(sign_ins, request, id);
  if (!pending) return answer({"expired", std::nullopt});
  sign_ins.pending.touch(id, Clock::now());
  if (elapsed(pending->created, Clock::now()) > kRequestTooOld) {
    sign_ins.pending.remove(id, Clock::now());
    return answer({"expired", std::nullopt});
  }
  auto to = authorization_code_issue(sign_ins, id);
  if (!to) return answer({"waiting", std::nullopt});
  return answer({"done", *to});
}

web::Response authorize_decide_handler(asio::io_context& io, SignIns& sign_ins, const web::Request& request,
                                       const Form& form) {
  auto id_it = form.find("id");
  if (form.empty() || id_it == form.end()) return empty(400);
  const std::string id = id_it->second;
  auto base = public_base_url(request);
  if (!base) return unknown_host();
  if (auto origin = request.header("origin"); origin && header_text_ok(*origin) && *origin != *base) {
    return empty(403);
  }
  const auto expired = [] { return html_page(403, "Request expired", "<p>Start again from the agent.</p>"); };
  auto pending = consent_request_lookup(sign_ins, request, id);
  if (!pending) return expired();
  if (elapsed(pending->created, Clock::now()) > kRequestTooOld) {
    sign_ins.pending.remove(id, Clock::now());
    computer::agent_questions_drop_text(*sign_ins.questions, pending->question);
    return expired();
  }
  const auto elsewhere = [] {
    return html_page(403, "Approve in Quelt",
                     "<p>Approve agents from one of your other devices, or tap the number in Quelt.</p>");
  };
  if (peer_is_local(request.remote) || !from_owner_device(io, sign_ins.identity, request)) return elsewhere();
  auto allow = form.find("allow");
  const bool yes = allow != form.end() && allow->second == "yes";
  if (yes && computer::guest_connected(*sign_ins.questions)) {
    return html_page(403, "Not now",
                     "<p>A guest is connected to this computer. Approve the agent once they've left.</p>");
  }
  std::string approver = "this computer's owner";
  if (auto ip = ip_parse(request.remote)) {
    try {
      auto whois = asio::co_spawn(io, whois_of(ip_text(ip_unmapped(*ip))), asio::use_future).get();
      if (whois && whois->node && whois->node->computed_name) {
        approver = *whois->node->computed_name;
      } else if (whois && whois->node && whois->node->hostinfo && whois->node->hostinfo->hostname) {
        approver = *whois->node->hostinfo->hostname;
      }
    } catch (...) {
    }
  }
  sign_ins.pending.decide(id, yes ? AuthorizationDecision{true, approver} : AuthorizationDecision{}, Clock::now());
  auto to = authorization_code_issue(sign_ins, id);
  if (!to) return empty(409);
  if (auto r = see_other_no_store(*to)) return std::move(*r);
  return cant_sign_in("<p>The agent asked to be sent back somewhere it didn't register.</p>");
}

}  // namespace quelt::oauth
