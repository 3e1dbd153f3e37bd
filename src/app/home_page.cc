#include "app/home_page.h"

#include <algorithm>
#include <utility>

#include "app/guest_links.h"
#include "app/list_items.h"
#include "app/machines/computer_filters.h"
#include "app/machines/machines_page.h"
#include "app/settings_page.h"
#include "app/start_options.h"
#include "app/store.h"

namespace quelt::app {

namespace {

Control with_icon(Control c, std::string icon) {
  c.icon = std::move(icon);
  return c;
}

// A viewer's line starts with its display name, then " · " and the rest.
std::string viewer_name(const ViewerRow& viewer) { return viewer.describe.substr(0, viewer.describe.find(" \u00B7 ")); }

bool can_see(const HostSnapshot& s) { return s.status && (s.status->screen_recording || s.status->capturing); }

bool links_refused(const HostSnapshot& s, const DeviceLinkState& link) {
  if (link.making) return true;
  const auto links = s.policies.find("links");
  return links != s.policies.end() && links->second != "on";
}

// The status card: pill, title and subtitle, the QR code, then the connect
// block, the network hint and "Turn on Quelt".
Section status_card(const HomeView& v, const HostSnapshot& s, const DeviceLinkState& link, HomeDrawn& drawn) {
  const HomeCard c = home_card(v, s, link);
  const bool tailnet = tailnet_address(s);
  std::vector<Row> rows;
  Control pill = status_label(c.pill, c.colour);
  pill.id = "home-pill";
  Row pill_row = plain_row({std::move(pill)});
  pill_row.id = "home-pill-row";
  rows.push_back(std::move(pill_row));

  std::optional<std::string> qr_target;
  if (tailnet) {
    qr_target = *s.status->url;
  } else if (link.link) {
    qr_target = link.link->url;
  }
  Row title = setting_row(c.title, c.subtitle, {});
  title.id = "home-status";
  rows.push_back(std::move(title));
  // Its own rows at the card's start: a long link in monospace type can make
  // the card wider than the window, and the code must stay in sight.
  if (qr_target && v.has_snapshot && can_see(s)) {
    Row code = plain_row({qr_code("home-qr", *qr_target, kHomeQrSide)});
    code.id = "home-qr-row";
    rows.push_back(std::move(code));
    rows.push_back(plain_row({caption("Scan with your iPad")}));
  }

  if (v.has_snapshot && s.status) {
    if (link.link) {
      drawn.clicks.add("copy-device-link", CopyTextClick{link.link->url, kDeviceLinkCopied});
      drawn.clicks.add("done-device-link", DeviceLinkDoneClick{});
      rows.push_back(plain_row({caption(link.link->text)}));
      // The buttons on a line of their own, as the Invite page has them: the
      // link can be wider than the window.
      rows.push_back(plain_row({mono_text(link.link->url)}));
      rows.push_back(plain_row({with_icon(button("copy-device-link", "Copy the link"), "copy"),
                                button("done-device-link", "Done", Style::ghost)}));
    } else if (tailnet) {
      drawn.clicks.add("copy-url", CopyTextClick{*s.status->url, kAddressCopied});
      drawn.clicks.add("open-url", OpenOutsideClick{*s.status->url});
      rows.push_back(plain_row({mono_text(*s.status->url)}));
      rows.push_back(plain_row({with_icon(button("copy-url", "Copy the address"), "copy"),
                                with_icon(button("open-url", "Open in your browser"), "external-link")}));
    } else {
      Control connect = with_icon(button("connect-device", "Connect a device", Style::primary), "qr-code");
      connect.enabled = !links_refused(s, link);
      drawn.clicks.add("connect-device", DeviceLinkClick{});
      rows.push_back(plain_row({std::move(connect)}));
    }
    if (!tailnet && !link.link && s.local_address) {
      rows.push_back(
          plain_row({caption("Another computer on this network? Its Quelt app lists this one under Machines (" +
                             *s.local_address + ").")}));
    }
  } else if (v.has_snapshot) {
    drawn.clicks.add("turn-on", TurnOnClick{s.launcher_installed});
    rows.push_back(plain_row({with_icon(button("turn-on", "Turn on Quelt", Style::primary), "power")}));
  }
  return card(std::move(rows));
}

std::string question_text(const QuestionRow& q) {
  if (!q.consent) return q.text;
  const size_t cut = q.text.find(" [");
  return cut == std::string::npos ? q.text : q.text.substr(0, cut);
}

std::string_view question_title(const QuestionRow& q) {
  if (q.consent) return "An agent asks to use this computer";
  if (q.help) return "An agent needs your help";
  return "An agent asks before it acts";
}

std::vector<Row> needs_you(const HomeView& v, const HostSnapshot& s, HomeDrawn& drawn) {
  std::vector<Row> rows;
  if (v.has_snapshot && s.status && !can_see(s)) {
    // This host reports both as allowed whenever it has a display: no
    // settings page of this system grants them, so no "Allow…" is drawn.
    drawn.clicks.add("restart-screen", AppJob{RestartHost{}});
    rows.push_back(icon_row("monitor", Role::warning, "Allow Screen Recording", "So Quelt can show this screen.",
                            {button("restart-screen", "Restart Quelt", Style::ghost)}));
  }
  if (v.has_snapshot && s.status && !s.status->accessibility) {
    rows.push_back(icon_row("mouse-pointer-click", Role::warning, "Allow Accessibility",
                            "So your devices can use this computer's mouse and keyboard.", {}));
  }
  if (tailnet_address(s)) {
    if (v.tailscale == 1 || v.tailscale == 2 || v.tailscale == 3) {
      drawn.clicks.add("open-ts", TailscaleOpenClick{});
      rows.push_back(icon_row("network", Role::warning,
                              v.tailscale == 3 ? "Tailscale is signed out" : "Tailscale isn't running",
                              "Your devices reach this computer through it. Open Tailscale and sign in.",
                              {button("open-ts", "Open Tailscale")}));
    } else if (v.tailscale == 4) {
      drawn.clicks.add("https", OpenOutsideClick{std::string(outside_address("ts-https"))});
      rows.push_back(icon_row("lock", Role::warning, "Turn on HTTPS for your tailnet",
                              "Browsers need it for Quelt. One switch at the bottom of Tailscale's DNS page.",
                              {button("https", "Open DNS settings")}));
    }
  }
  if (!s.questions.empty()) {
    const QuestionRow& q = s.questions.front();
    drawn.clicks.add("see-ask", PageClick{kAgentsPage});
    rows.insert(rows.begin(), icon_row("bot", Role::primary, std::string(question_title(q)), question_text(q),
                                       {button("see-ask", "Answer", Style::primary)}));
  }
  const size_t waiting = std::min(s.pending.size(), kHomeWaitingRows);
  for (size_t i = 0; i < waiting; ++i) {
    const PendingRow& p = s.pending[i];
    const std::string id = std::to_string(p.id);
    Row row = icon_row("hand", Role::warning, p.who, "Wants to connect",
                       {button("deny-" + id, "Deny", Style::ghost), button("allow-" + id, "Allow", Style::primary)});
    row.id = "request-" + id;
    drawn.items.add("deny-" + id, DecideRequest{p.id, false});
    drawn.items.add("allow-" + id, DecideRequest{p.id, true});
    rows.insert(rows.begin(), std::move(row));
  }
  return rows;
}

bool on_account(const HomeView& v) {
  if (!v.account || !v.own_key) return false;
  return std::any_of(v.account->begin(), v.account->end(),
                     [&](const AccountComputer& c) { return c.key == *v.own_key; });
}

std::vector<Row> your_computers(const HomeView& v, const HostSnapshot& s, const ComputerRowOps& ops, HomeDrawn& drawn) {
  std::vector<Row> rows;
  if (!on_account(v)) {
    const bool managed = s.policies.contains("remote") && !s.remote_on;
    Control add = button("account-add", "Add to my account");
    add.enabled = !managed;
    drawn.clicks.add("account-add", AppJob{AddToAccount{}});
    rows.push_back(icon_row("key-round", Role::primary, "Open this computer from anywhere",
                            setting_note_managed("Add it to your " + v.service_site +
                                                     " account; your passkey then opens it from your other devices.",
                                                 managed),
                            {std::move(add)}));
  }
  drawn.install_command = home_install_command(v.service_site);
  drawn.clicks.add("copy-install", CopyTextClick{drawn.install_command, kInstallCopied});
  drawn.clicks.add("home-machines", PageClick{kMachinesPage});
  drawn.clicks.add("make-link", PageClick{kInvitePage});
  drawn.clicks.add("get-help", AppJob{GetHelp{}});
  rows.push_back(icon_row("download", Role::primary, "Set up another computer",
                          "Run this in its terminal; for other systems see " + v.service_site + ".",
                          {with_icon(button("copy-install", "Copy the command"), "copy")}));
  rows.push_back(plain_row({mono_text(drawn.install_command)}));
  std::vector<nearby::NearbyComputer> nearby = filter_nearby_not_tailnet(v.nearby, v.peers);
  const size_t n = nearby.size();
  nearby.resize(std::min(n, kHomeNearbyRows));
  for (auto& row : render_nearby_computers(nearby, ops, drawn.nearby)) rows.push_back(std::move(row));
  const size_t t =
      static_cast<size_t>(std::count_if(v.peers.begin(), v.peers.end(), [](const auto& p) { return !p.self; }));
  rows.push_back(icon_row("monitor", Role::primary, "Connect to another computer", home_connect_description(t, n),
                          {button("home-machines", "Machines")}));
  rows.push_back(icon_row("link", Role::primary, "Invite someone",
                          "A link for one person, for as long as you choose. Cut them off any time.",
                          {button("make-link", "Invite\u2026")}));
  rows.push_back(icon_row("hand", Role::primary, "Get help with this computer",
                          "Show a short code to someone you trust, and they can see and fix things.",
                          {button("get-help", "Get help")}));
  return rows;
}

}  // namespace

HomeView home_view_of(const Store& store) {
  HomeView v;
  v.has_snapshot = store.has_snapshot();
  v.tailscale = store.tailnet().kind;
  v.peers = store.tailnet_peers();
  v.nearby = store.nearby();
  v.account = store.account_computers();
  v.own_key = store.own_key();
  return v;
}

HomeCard home_card(const HomeView& v, const HostSnapshot& s, const DeviceLinkState& link) {
  HomeCard c;
  if (!v.has_snapshot) return {"Checking", "Checking\u2026", "", Role::muted_foreground};
  if (!s.status) {
    return {"Off", "Quelt is off",
            s.launcher_installed ? "The background service isn't running."
                                 : "Turn it on to connect from your other devices.",
            Role::danger};
  }
  c.pill = s.viewers.empty() ? "On" : "Live";
  if (!can_see(s)) {
    c.title = "Quelt can't see this screen yet";
    c.subtitle = "Allow it below, then you're set.";
    c.colour = Role::warning;
  } else if (s.viewers.size() == 1) {
    c.title = "In use";
    c.subtitle = viewer_name(s.viewers.front()) + " is connected.";
    c.colour = Role::primary;
  } else if (s.viewers.size() >= 2) {
    c.title = "In use";
    c.subtitle = std::to_string(s.viewers.size()) + " devices are connected.";
    c.colour = Role::primary;
  } else if (link.link) {
    c.title = "Scan with your iPad or phone";
    c.subtitle = "Point its camera at the code, or send it the link.";
    c.colour = Role::success;
  } else {
    c.title = "Ready for connections";
    c.subtitle = tailnet_address(s)
                     ? "Scan the code, or open the address on any device signed in to your Tailscale."
                     : "Connect your iPad, phone or a laptop: it opens in the browser, nothing to install.";
    c.colour = Role::success;
  }
  return c;
}

std::string home_connect_description(size_t t, size_t n) {
  const std::string tail = " or a link someone sent you.";
  if (t > 0 && n >= 4)
    return std::to_string(t) + " on your tailnet, " + std::to_string(n - 3) + " more on this network," + tail;
  if (t > 0) return std::to_string(t) + " on your tailnet," + tail;
  if (n >= 4) return std::to_string(n - 3) + " more on this network," + tail;
  return "Your computers on this network, over your VPN or on Tailscale," + tail;
}

std::string home_install_command(std::string_view site) {
  // With its scheme: the script goes straight into a shell, so it must never
  // come over plain http.
  return "curl -fsSL https://" + std::string(site) + "/install.sh | sh";
}

Page home_page(const HomeView& v, const HostSnapshot& s, const DeviceLinkState& link, const ComputerRowOps& ops,
               HomeDrawn& drawn) {
  Page page = page_frame("Home", v.machine_line);
  page.sections.push_back(status_card(v, s, link, drawn));
  if (std::vector<Row> rows = needs_you(v, s, drawn); !rows.empty()) {
    page.sections.push_back(section("Needs you", std::move(rows)));
  }
  if (!s.viewers.empty()) {
    const bool managed = s.policies.contains("privacy");
    const bool missing = privacy_screen_missing(s);
    drawn.clicks.add("privacy", PrivacySwitchClick{});
    page.sections.push_back(section(
        "Right now",
        {icon_row(
            "eye-off", Role::primary, "Privacy screen",
            setting_note_managed("Blank this screen and block its keyboard and mouse until everyone leaves.", managed) +
                (missing ? std::string(kPrivacyScreenMissing) : std::string()),
            {toggle("privacy", "Privacy screen", s.privacy_on, !managed && !missing)})}));
  }
  page.sections.push_back(section("Your computers", your_computers(v, s, ops, drawn)));
  if (std::vector<Row> recent = history_rows_collect(s.history, kHomeRecentRows, s.now); !recent.empty()) {
    page.sections.push_back(section("Recent", std::move(recent)));
  }
  return page;
}

}  // namespace quelt::app
