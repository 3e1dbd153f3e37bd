#include "app/machines/machines_page.h"

#include <utility>

#include "app/machines/open_link.h"
#include "app/store.h"

namespace quelt::app {

namespace {

constexpr std::string_view kNearbyNone =
    "No other computers running Quelt found on this network. They show up here by themselves once they run Quelt "
    "0.15.2 or newer on the same Wi-Fi or wired network. Over a VPN nothing shows up by itself: the ones you've "
    "opened before are listed below, and any other opens by its address.";
constexpr std::string_view kSavedNone =
    "Computers you open are remembered here, to open again from wherever this one is. Over a VPN into their "
    "network they can't show up by themselves, and here they're still one click.";

Row sign_in_row(const MachinesView& view, TailnetActions& actions) {
  std::string description =
      view.signing_in ? "Say yes in your browser, where your passkey is. Waiting…"
                      : "Your passkey at " + view.service_site + " lists your computers here, to open from anywhere.";
  Control in =
      button("account-in-m", view.signing_in ? "Open the page again" : "Sign in with a passkey", Style::primary);
  if (view.sign_in) actions.add(in.id, view.sign_in);
  return icon_row("key-round", Role::primary, "Sign in to your account", std::move(description), {std::move(in)});
}

std::vector<Row> account_rows(const MachinesView& view, const std::vector<std::string>& seen, const ComputerRowOps& ops,
                              TailnetActions& actions) {
  if (!view.account) return {sign_in_row(view, actions)};
  std::vector<Row> rows = render_account_computers(filter_account_computers(view.account, view.own_key, seen),
                                                   view.service_base, ops, actions);
  if (rows.empty()) {
    bool on_account = false;
    if (view.own_key) {
      for (const auto& c : *view.account) on_account = on_account || c.key == *view.own_key;
    }
    rows.push_back(empty_note(
        on_account ? "Only this computer is on your account so far. Add another from its Quelt window, or with: quelt "
                     "account add"
                   : "No computers on your account yet. Add one from its Quelt window, or with: quelt account add"));
  }
  if (view.sign_out) actions.add("account-out-m", view.sign_out);
  rows.push_back(setting_row(
      "Signed in to your account",
      "This app lists your account's computers. Opening one still takes that computer's own sign-in, the first time.",
      {button("account-out-m", "Sign out", Style::ghost)}));
  return rows;
}

std::vector<Row> or_note(std::vector<Row> rows, std::string_view note) {
  if (rows.empty()) rows.push_back(empty_note(std::string(note)));
  return rows;
}

std::string nearby_note(const MachinesView& view) {
  if (!view.nearby_refusal) return std::string(kNearbyNone);
  return "Couldn't look for other computers on this network: " + *view.nearby_refusal +
         ". The ones you've opened before are listed below, and any other opens by its address.";
}

std::string trimmed_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

MachinesView machines_view_of(const Store& store) {
  MachinesView v;
  v.nearby = store.nearby();
  v.nearby_refusal = store.nearby_refusal();
  v.peers = store.tailnet_peers();
  v.tailnet = store.tailnet();
  v.saved = store.saved_computers();
  v.account = store.account_computers();
  v.own_key = store.own_key();
  v.signing_in = store.sign_in_attempt().has_value();
  return v;
}

std::string_view tailnet_note(uint8_t state) {
  if (state == 0) return "Looking for your machines…";
  if (state == 1)
    return "Tailscale isn't installed. With it, your computers there are listed here; without it, the lists above "
           "have them.";
  if (state <= 3) return "Open Tailscale and sign in to see your computers there.";
  return "No other computers on your tailnet yet.";
}

Page machines_page(const MachinesView& view, std::vector<Row> tailnet_rows, const std::shared_ptr<AppContext>& app,
                   WindowId window, const ComputerRowOps& ops, TailnetActions& actions) {
  Page page = page_frame("Machines",
                         "Your computers on this network, over your VPN, on your account and on Tailscale. Connect to "
                         "one right here, open it in the browser, or wake one that's asleep.");
  const auto nearby = filter_nearby_not_tailnet(view.nearby, view.peers);
  std::vector<std::string> nearby_ids;
  for (const auto& c : view.nearby) nearby_ids.push_back(c.id);
  page.sections.push_back(
      section("On this network", or_note(render_nearby_computers(nearby, ops, actions), nearby_note(view))));
  page.sections.push_back(section(
      "Opened before", or_note(render_saved_computers(filter_saved_computers(view.saved, nearby_ids, view.peers), app,
                                                      window, ops, actions),
                               kSavedNone)));
  MachinesView trimmed = view;
  trimmed.service_base = trimmed_base(view.service_base);
  page.sections.push_back(
      section("On your account", account_rows(trimmed, collect_seen_ids(view.nearby, view.saved), ops, actions)));
  page.sections.push_back(
      section("On your tailnet", or_note(std::move(tailnet_rows), tailnet_note(view.tailnet.kind))));
  Control input = text_input(std::string(kComputerLinkInput), view.link_text, view.link_placeholder);
  // The row is 30 rem: the input takes what the button leaves of it.
  input.side = 30 * 14 - 90;
  page.sections.push_back(section(
      "Open a link or an address",
      {setting_row("A link someone sent you, or a computer's address",
                   "An address (192.168.1.20) works on its network and over a VPN into it. That computer's Quelt "
                   "app shows its address on its Home page.",
                   {group({std::move(input), button("open-link", "Connect", Style::primary)})})}));
  Control refresh = button("refresh-machines", "Refresh", Style::ghost);
  refresh.icon = "refresh-cw";
  if (view.refresh) actions.add(refresh.id, view.refresh);
  page.sections.push_back(card({plain_row({spacer(), std::move(refresh)})}));
  return page;
}

}  // namespace quelt::app
