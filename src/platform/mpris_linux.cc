#include "platform/mpris.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

namespace quelt {

namespace {

constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr uint64_t kCallUsec = 1'000'000;

// The player that started playing last, as any reader of this process saw
// it, so the watcher and the commands agree on the current one.
std::mutex g_last_mu;
std::string g_last_started;

struct Msg {
  sd_bus_message* m = nullptr;
  ~Msg() { sd_bus_message_unref(m); }
};

struct Err {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~Err() { sd_bus_error_free(&e); }
  std::string text(int r) const {
    if (e.message != nullptr) return e.message;
    return std::strerror(-r);
  }
};

// Reads the variant's value the cursor stands on as text ("s" or "o"),
// a number ("x", "t", "i", "u", "d"), or strings ("as"); skips anything else.
struct VariantReader {
  sd_bus_message* m;

  // Leaves the cursor after the variant.
  template <typename Fn>
  int with(Fn fn) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0) return r;
    std::string sig = contents != nullptr ? contents : "";
    r = sd_bus_message_enter_container(m, 'v', sig.c_str());
    if (r < 0) return r;
    bool used = false;
    r = fn(sig, used);
    if (r < 0) return r;
    if (!used) {
      r = sd_bus_message_skip(m, sig.c_str());
      if (r < 0) return r;
    }
    return sd_bus_message_exit_container(m);
  }

  int text(std::string& out) {
    return with([&](const std::string& sig, bool& used) {
      if (sig != "s" && sig != "o") return 0;
      const char* v = nullptr;
      int r = sd_bus_message_read_basic(m, sig[0], &v);
      if (r >= 0 && v != nullptr) out = v;
      used = true;
      return r;
    });
  }

  int number(double& out, bool& found) {
    return with([&](const std::string& sig, bool& used) {
      int r = 0;
      used = true;
      if (sig == "x") {
        int64_t v = 0;
        r = sd_bus_message_read_basic(m, 'x', &v);
        out = static_cast<double>(v);
      } else if (sig == "t") {
        uint64_t v = 0;
        r = sd_bus_message_read_basic(m, 't', &v);
        out = static_cast<double>(v);
      } else if (sig == "i") {
        int32_t v = 0;
        r = sd_bus_message_read_basic(m, 'i', &v);
        out = v;
      } else if (sig == "u") {
        uint32_t v = 0;
        r = sd_bus_message_read_basic(m, 'u', &v);
        out = v;
      } else if (sig == "d") {
        r = sd_bus_message_read_basic(m, 'd', &out);
      } else {
        used = false;
        return 0;
      }
      if (r >= 0) found = true;
      return r;
    });
  }

  int texts(std::vector<std::string>& out) {
    return with([&](const std::string& sig, bool& used) {
      if (sig == "s") {
        const char* v = nullptr;
        int r = sd_bus_message_read_basic(m, 's', &v);
        if (r >= 0 && v != nullptr) out.emplace_back(v);
        used = true;
        return r;
      }
      if (sig != "as") return 0;
      char** list = nullptr;
      int r = sd_bus_message_read_strv(m, &list);
      used = true;
      if (r < 0) return r;
      for (char** p = list; p != nullptr && *p != nullptr; ++p) {
        out.emplace_back(*p);
        free(*p);
      }
      free(list);
      return r;
    });
  }
};

// Walks an a{sv}, handing each key to `fn` with the cursor on its variant;
// `fn` reads the variant or answers false to have it skipped.
template <typename Fn>
int for_each_entry(sd_bus_message* m, Fn fn) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    r = sd_bus_message_read_basic(m, 's', &key);
    if (r < 0) return r;
    std::string k = key != nullptr ? key : "";
    bool read = false;
    r = fn(k, read);
    if (r < 0) return r;
    if (!read) {
      r = sd_bus_message_skip(m, "v");
      if (r < 0) return r;
    }
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int read_metadata(sd_bus_message* m, MprisState& s) {
  VariantReader v{m};
  return for_each_entry(m, [&](const std::string& key, bool& read) {
    read = true;
    if (key == "xesam:title") return v.text(s.title);
    if (key == "xesam:album") return v.text(s.album);
    if (key == "mpris:artUrl") return v.text(s.art_url);
    if (key == "mpris:trackid") return v.text(s.track_id);
    if (key == "xesam:artist") {
      std::vector<std::string> artists;
      int r = v.texts(artists);
      s.artist.clear();
      for (const auto& a : artists) {
        if (!s.artist.empty()) s.artist += ", ";
        s.artist += a;
      }
      return r;
    }
    if (key == "mpris:length") {
      double d = 0;
      bool found = false;
      int r = v.number(d, found);
      if (found && d > 0 && d < 9.2e18) s.length_us = static_cast<int64_t>(d);
      return r;
    }
    read = false;
    return 0;
  });
}

int on_signal(sd_bus_message*, void* userdata, sd_bus_error*) {
  *static_cast<bool*>(userdata) = true;
  return 0;
}

}  // namespace

struct Mpris::Impl {
  sd_bus* bus = nullptr;
  sd_bus_slot* slots[3] = {nullptr, nullptr, nullptr};
  bool signalled = false;
  std::map<std::string, bool> was_playing;

  ~Impl() {
    for (auto* s : slots) sd_bus_slot_unref(s);
    sd_bus_flush_close_unref(bus);
  }

  Result<void> call(const std::string& dest, const char* iface, const char* member, Msg& reply,
                    const std::function<int(sd_bus_message*)>& append = {}) {
    Msg call;
    int r = sd_bus_message_new_method_call(bus, &call.m, dest.c_str(), kPath, iface, member);
    if (r >= 0 && append) r = append(call.m);
    if (r < 0) return make_error(std::string("D-Bus: ") + std::strerror(-r));
    Err err;
    r = sd_bus_call(bus, call.m, kCallUsec, &err.e, &reply.m);
    if (r < 0) return make_error(err.text(r));
    return {};
  }
};

Mpris::Mpris(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Mpris::~Mpris() = default;

Result<std::unique_ptr<Mpris>> Mpris::connect() {
  auto impl = std::make_unique<Impl>();
  if (int r = sd_bus_open_user(&impl->bus); r < 0) {
    return make_error(std::string("no session bus: ") + std::strerror(-r));
  }
  const char* rules[3] = {
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
      "arg0namespace='org.mpris.MediaPlayer2'",
      "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
      "path='/org/mpris/MediaPlayer2'",
      "type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked',path='/org/mpris/MediaPlayer2'",
  };
  for (int i = 0; i < 3; ++i) {
    if (int r = sd_bus_add_match(impl->bus, &impl->slots[i], rules[i], on_signal, &impl->signalled); r < 0) {
      return make_error(std::string("couldn't follow the media players: ") + std::strerror(-r));
    }
  }
  return std::unique_ptr<Mpris>(new Mpris(std::move(impl)));
}

Result<std::vector<std::string>> Mpris::players() {
  Msg reply;
  Err err;
  int r = sd_bus_call_method(impl_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ListNames", &err.e, &reply.m, "");
  if (r < 0) return make_error(err.text(r));
  char** names = nullptr;
  r = sd_bus_message_read_strv(reply.m, &names);
  if (r < 0) return make_error(std::string("D-Bus: ") + std::strerror(-r));
  std::vector<std::string> out;
  for (char** p = names; p != nullptr && *p != nullptr; ++p) {
    if (std::strncmp(*p, kPrefix, std::strlen(kPrefix)) == 0) out.emplace_back(*p);
    free(*p);
  }
  free(names);
  std::sort(out.begin(), out.end());
  return out;
}

Result<MprisState> Mpris::read(const std::string& name) {
  Msg reply;
  if (auto called = impl_->call(name, "org.freedesktop.DBus.Properties", "GetAll", reply,
                                [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kPlayer); });
      !called) {
    return called.error();
  }
  MprisState s;
  s.name = name;
  VariantReader v{reply.m};
  int r = for_each_entry(reply.m, [&](const std::string& key, bool& read) {
    read = true;
    if (key == "PlaybackStatus") return v.text(s.status);
    if (key == "Metadata") {
      return v.with([&](const std::string& sig, bool& used) {
        if (sig != "a{sv}") return 0;
        used = true;
        return read_metadata(reply.m, s);
      });
    }
    if (key == "Rate") {
      double d = 0;
      bool found = false;
      int rr = v.number(d, found);
      if (found) s.rate = d;
      return rr;
    }
    if (key == "Position") {
      double d = 0;
      bool found = false;
      int rr = v.number(d, found);
      if (found && d > 0 && d < 9.2e18) s.position_us = static_cast<int64_t>(d);
      return rr;
    }
    read = false;
    return 0;
  });
  if (r < 0) return make_error(std::string("the player's answer doesn't read: ") + std::strerror(-r));
  return s;
}

std::optional<MprisState> Mpris::current() {
  auto names = players();
  if (!names || names->empty()) return std::nullopt;
  std::vector<MprisState> states;
  for (const auto& name : *names) {
    if (auto s = read(name)) states.push_back(std::move(*s));
  }
  std::lock_guard lock(g_last_mu);
  // A player seen going to Playing is the last to start.
  for (const auto& s : states) {
    auto before = impl_->was_playing.find(s.name);
    const bool started = s.playing() && (before == impl_->was_playing.end() || !before->second);
    if (started && (before != impl_->was_playing.end() || g_last_started.empty())) g_last_started = s.name;
  }
  impl_->was_playing.clear();
  for (const auto& s : states) impl_->was_playing[s.name] = s.playing();
  if (states.empty()) return std::nullopt;
  auto last = std::find_if(states.begin(), states.end(), [](const MprisState& s) { return s.name == g_last_started; });
  if (last != states.end()) return *last;
  auto playing = std::find_if(states.begin(), states.end(), [](const MprisState& s) { return s.playing(); });
  if (playing != states.end()) {
    g_last_started = playing->name;
    return *playing;
  }
  return states.front();
}

bool Mpris::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int r;
    while ((r = sd_bus_process(impl_->bus, nullptr)) > 0) {
    }
    if (r < 0) return false;
    if (impl_->signalled) {
      impl_->signalled = false;
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (sd_bus_wait(impl_->bus, static_cast<uint64_t>(left.count())) < 0) return false;
  }
}

Result<void> Mpris::control(const std::string& name, std::string_view method) {
  Msg reply;
  return impl_->call(name, kPlayer, std::string(method).c_str(), reply);
}

Result<void> Mpris::set_position(const std::string& name, const std::string& track_id, int64_t position_us) {
  Msg reply;
  return impl_->call(name, kPlayer, "SetPosition", reply,
                     [&](sd_bus_message* m) { return sd_bus_message_append(m, "ox", track_id.c_str(), position_us); });
}

Result<void> Mpris::seek_by(const std::string& name, int64_t offset_us) {
  Msg reply;
  return impl_->call(name, kPlayer, "Seek", reply,
                     [&](sd_bus_message* m) { return sd_bus_message_append(m, "x", offset_us); });
}

}  // namespace quelt
