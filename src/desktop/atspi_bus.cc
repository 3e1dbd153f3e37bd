#include "desktop/atspi_bus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quelt::atspi {

namespace {

constexpr uint64_t kCallUsec = std::chrono::microseconds(kCallLimit).count();
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

struct Msg {
  sd_bus_message* m = nullptr;
  ~Msg() { sd_bus_message_unref(m); }
};

// The accessibility bus's address from the session bus.
std::optional<std::string> a11y_address() {
  sd_bus* session = nullptr;
  if (sd_bus_open_user(&session) < 0) return std::nullopt;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::optional<std::string> out;
  if (sd_bus_call_method(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &err, &reply, "") >=
      0) {
    const char* a = nullptr;
    if (sd_bus_message_read(reply, "s", &a) >= 0 && a != nullptr && *a != '\0') out = a;
  }
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(session);
  return out;
}

sd_bus* open_a11y() {
  auto address = a11y_address();
  if (!address) return nullptr;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  return bus;
}

int read_children(sd_bus_message* m, std::vector<UiElement>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "(so)");
  if (r < 0) return r;
  const char* bus = nullptr;
  const char* path = nullptr;
  while ((r = sd_bus_message_read(m, "(so)", &bus, &path)) > 0) out.emplace_back(bus, path);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace

CallError error_of(int r, const char* error_name, const char* message) {
  const std::string name = error_name != nullptr ? error_name : "";
  if (r == -ETIMEDOUT || name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT) {
    return {UiOutcome::TimedOut, "the app didn't answer in time"};
  }
  if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
      name == SD_BUS_ERROR_UNKNOWN_OBJECT || name == SD_BUS_ERROR_DISCONNECTED || r == -ENOTCONN || r == -ECONNRESET) {
    return {UiOutcome::Gone, "the control is gone"};
  }
  if (name == SD_BUS_ERROR_UNKNOWN_METHOD || name == SD_BUS_ERROR_UNKNOWN_INTERFACE ||
      name == SD_BUS_ERROR_UNKNOWN_PROPERTY || name == SD_BUS_ERROR_NOT_SUPPORTED) {
    return {UiOutcome::NotSupported, "not supported"};
  }
  return {UiOutcome::Failed, message != nullptr ? message : std::strerror(-r)};
}

bool Facts::has_interface(std::string_view name) const {
  for (const auto& i : interfaces) {
    if (i == name) return true;
  }
  return false;
}

int32_t control_type_of(uint32_t role, bool multi_line) {
  switch (role) {
    case kRolePushButton:
    case kRoleToggleButton: return 50000;
    case kRoleCalendar: return 50001;
    case kRoleCheckBox: return 50002;
    case kRoleComboBox: return 50003;
    case kRoleText:
    case kRoleEntry:
    case kRolePasswordText: return multi_line ? 50030 : 50004;
    case kRoleLink: return 50005;
    case kRoleImage:
    case kRoleIcon: return 50006;
    case kRoleListItem: return 50007;
    case kRoleList:
    case kRoleListBox: return 50008;
    case kRoleMenu:
    case kRolePopupMenu: return 50009;
    case kRoleMenuBar: return 50010;
    case kRoleMenuItem:
    case kRoleCheckMenuItem:
    case kRoleRadioMenuItem:
    case kRoleTearoffMenuItem: return 50011;
    case kRoleProgressBar:
    case kRoleLevelBar: return 50012;
    case kRoleRadioButton: return 50013;
    case kRoleScrollBar: return 50014;
    case kRoleSlider:
    case kRoleDial: return 50015;
    case kRoleSpinButton: return 50016;
    case kRoleStatusBar: return 50017;
    case kRolePageTabList: return 50018;
    case kRolePageTab: return 50019;
    case kRoleLabel:
    case kRoleStatic:
    case kRoleCaption:
    case kRoleHeading:
    case kRoleParagraph: return 50020;
    case kRoleToolBar: return 50021;
    case kRoleToolTip: return 50022;
    case kRoleTree:
    case kRoleTreeTable: return 50023;
    case kRoleTreeItem: return 50024;
    case kRoleGrouping:
    case kRoleSection:
    case kRoleForm: return 50026;
    case kRoleTableRow:
    case kRoleTableCell: return 50029;
    case kRoleDocumentFrame:
    case kRoleDocumentSpreadsheet:
    case kRoleDocumentPresentation:
    case kRoleDocumentText:
    case kRoleDocumentWeb:
    case kRoleDocumentEmail: return 50030;
    case kRoleFrame:
    case kRoleDialog:
    case kRoleWindow:
    case kRoleAlert:
    case kRoleFileChooser: return 50032;
    case kRolePanel:
    case kRoleFiller:
    case kRoleScrollPane:
    case kRoleViewport:
    case kRoleSplitPane:
    case kRoleLayeredPane:
    case kRoleRootPane: return 50033;
    case kRoleHeader: return 50034;
    case kRoleColumnHeader:
    case kRoleRowHeader:
    case kRoleTableColumnHeader:
    case kRoleTableRowHeader: return 50035;
    case kRoleTable: return 50036;
    case kRoleTitleBar: return 50037;
    case kRoleSeparator: return 50038;
    default: return 50025;
  }
}

bool with_bus(const std::function<void(Bus&)>& fn) {
  static std::mutex mu;
  static sd_bus* bus = nullptr;
  static std::string session;  // the session bus it was found through
  std::lock_guard lock(mu);
  const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string current = now != nullptr ? now : "";
  if (bus != nullptr && (sd_bus_is_open(bus) <= 0 || current != session)) {
    sd_bus_flush_close_unref(bus);
    bus = nullptr;
  }
  if (bus == nullptr) {
    bus = open_a11y();
    session = current;
  }
  if (bus == nullptr) return false;
  Bus b(bus);
  fn(b);
  return true;
}

std::optional<CallError> Bus::call(const UiElement& e, const char* iface, const char* member, const Append& append,
                                   const Read& read) {
  Msg call;
  int r = sd_bus_message_new_method_call(bus_, &call.m, e.bus().c_str(), e.path().c_str(), iface, member);
  if (r >= 0 && append) r = append(call.m);
  if (r < 0) return CallError{UiOutcome::Failed, std::strerror(-r)};
  sd_bus_error err = SD_BUS_ERROR_NULL;
  Msg reply;
  r = sd_bus_call(bus_, call.m, kCallUsec, &err, &reply.m);
  if (r < 0) {
    CallError out = error_of(r, err.name, err.message);
    sd_bus_error_free(&err);
    return out;
  }
  sd_bus_error_free(&err);
  if (read) {
    r = read(reply.m);
    if (r < 0) return CallError{UiOutcome::Failed, "the app's answer doesn't read"};
  }
  return std::nullopt;
}

Result<std::vector<UiElement>> Bus::children(const UiElement& e, std::optional<CallError>* error) {
  std::vector<UiElement> out;
  if (auto err = call(e, kAccessible, "GetChildren", {}, [&](sd_bus_message* m) { return read_children(m, out); })) {
    if (error != nullptr) *error = err;
    return make_error(err->text);
  }
  return out;
}

std::vector<std::optional<std::vector<UiElement>>> Bus::children_of(const std::vector<UiElement>& elements,
                                                                    Clock::time_point deadline) {
  std::vector<std::optional<std::vector<UiElement>>> out(elements.size());
  for (auto& o : out) o.emplace();
  Batch batch(*this);
  for (size_t i = 0; i < elements.size(); ++i) {
    batch.add(elements[i], kAccessible, "GetChildren", {},
              [&out, i](sd_bus_message* m) { return read_children(m, *out[i]); });
  }
  batch.run(deadline);
  for (size_t i = 0; i < elements.size(); ++i) {
    if (batch.error(i)) out[i].reset();
  }
  return out;
}

std::vector<UiElement> Bus::apps_of(uint32_t pid) {
  std::vector<UiElement> out;
  auto apps = children(UiElement("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"));
  if (!apps) return out;
  for (const auto& app : *apps) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    uint32_t owner = 0;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", &err, &reply, "s", app.bus().c_str()) >= 0 &&
        sd_bus_message_read(reply, "u", &owner) >= 0 && owner == pid) {
      out.push_back(app);
    }
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
  }
  return out;
}

}  // namespace quelt::atspi
