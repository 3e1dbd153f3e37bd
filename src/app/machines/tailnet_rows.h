// The rows of the tailnet's computers: each peer's name, its DNS name and
// whether it is online, and the buttons that open, browse to or wake it.
// What each button does is made while the row is drawn, from the peer as
// it was then.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs.h"
#include "app/machines/open_link.h"
#include "app/page.h"
#include "base/result.h"
#include "tailscale/wakeable.h"

namespace quelt::app {

class Store;

// What the buttons reach; the real ones are `tailnet_row_ops_default`'s.
struct TailnetRowOps {
  OpenTarget open_screen;
  // xdg-open with the address as its one argument; not waited for.
  std::function<void(std::string_view address)> shell_open;
  // `computer_url_resolve`: blocking, run as a job.
  std::function<std::string(std::string_view dns)> resolve_url;
  // `wake_computer`: blocking, run as a job.
  std::function<Result<std::string>(std::string_view dns)> wake;
};
TailnetRowOps tailnet_row_ops_default(OpenTarget open_screen);

// The clicks of one draw's buttons, by control id.
class TailnetActions {
 public:
  void add(std::string id, std::function<void()> act);
  // Whether `id` was drawn; it then acted.
  bool click(std::string_view id) const;
  // The ids drawn, for `page_check`.
  std::set<std::string, std::less<>> ids() const;

 private:
  std::map<std::string, std::function<void()>, std::less<>> acts_;
};

// The peers with their wake flags as the Store holds them, in its order.
std::vector<tailscale::WakeablePeer> tailnet_rows_of(const Store& store);

// One icon row per peer: the OS icon in green online, grey offline; "{dns} ·
// online|offline[ · this computer]"; "connect-{dns}" for an online peer
// other than this computer, "open-{dns}" for an online one, "wake-{dns}" for
// an offline one with a wake flag. `own_address`: the Store's address for
// this computer, opened at once by its "open-{dns}"; every other browse
// resolves the DNS name in a job that shows nothing.
std::vector<Row> render_tailnet_rows(const std::vector<tailscale::WakeablePeer>& peers,
                                     const std::optional<std::string>& own_address,
                                     const std::shared_ptr<AppContext>& app, WindowId window, const TailnetRowOps& ops,
                                     TailnetActions& actions);

}  // namespace quelt::app
