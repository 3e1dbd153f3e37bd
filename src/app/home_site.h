// The home page in a window: its builder set on the root view, the device
// link the window holds, and what the controls of the page last drawn do.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/executor.h"
#include "app/home_page.h"
#include "app/root_view.h"
#include "app/site_ports.h"

namespace quelt::app {

// Blocking: a week for one device, from any network, with full control.
Result<MadeLink> device_link_job();

class HomeSite {
 public:
  // Sets page 0's builder on `root`, which outlives this.
  HomeSite(QueltApp& root, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app, WindowId window,
           std::shared_ptr<const JobOps> ops, WindowPorts& ports, const SiteWork& work);
  ~HomeSite();
  HomeSite(const HomeSite&) = delete;
  HomeSite& operator=(const HomeSite&) = delete;

  // A click on a control of the page as last drawn (`value`: a switch's new
  // state); whether it was one.
  bool click(std::string_view id, std::string_view value = "");
  // "Connect a device": the flag set and the page drawn, then the link made
  // on the blocking pool. Nothing while one is being made.
  void device_link_make();
  const DeviceLinkState& device_link() const { return *link_; }

 private:
  void notice(std::string text);
  void act(const HomeClick& click, std::string_view value);

  QueltApp& root_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<AppContext> app_;
  WindowId window_;
  std::shared_ptr<const JobOps> ops_;
  WindowPorts& ports_;
  const SiteWork& work_;
  std::string machine_line_;
  // Whether this app holds a pass for a nearby computer's address, looked
  // up on the blocking pool (viewer.json is a file) and drawn as last found.
  struct PassLookup {
    bool has = false;
    bool running = false;
    bool looked = false;
    Clock::time_point at{};
  };
  std::map<std::string, PassLookup, std::less<>> passes_;
  void look_up_passes(const std::function<bool(const std::string&)>& has_pass);
  // Shared with the link task, which lets go of it when the window has gone.
  std::shared_ptr<DeviceLinkState> link_ = std::make_shared<DeviceLinkState>();
  HomeDrawn drawn_;
  // Every control id of the page last drawn: a click on any other does nothing.
  std::set<std::string, std::less<>> ids_;
  bool shown_ = false;
  Lifetime life_;
};

}  // namespace quelt::app
