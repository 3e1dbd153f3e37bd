// The remote view's own library, lib/quelt/libquelt-app-remote.so: the
// viewer engine with its libraries (TLS, QUIC, the video decoder), loaded
// when the first computer opens rather than on the way to the window's
// first picture. Its entries take the app's own objects: the two libraries
// are built together, from the same headers.
#pragma once

#include <memory>

#include "app/qt/open_screen.h"

namespace quelt::app::qt {

inline constexpr const char* kRemoteLibrary = "libquelt-app-remote.so";

// The library's views: made by `start`, each view by `open`, all of them
// let go of by `end` once their windows have closed them.
using RemoteStart = void* (*)();
using RemoteOpen = QtScreen* (*)(void* views, const viewer::Target& target, const std::shared_ptr<UiExecutor>& ui,
                                 const std::shared_ptr<Background>& background, QWidget* window);
using RemoteEnd = void (*)(void* views);
inline constexpr const char* kRemoteStart = "quelt_app_remote_start";
inline constexpr const char* kRemoteOpen = "quelt_app_remote_open";
inline constexpr const char* kRemoteEnd = "quelt_app_remote_end";

// Views made by the library beside this program's, loaded with the first;
// the views end with the last copy of the maker.
ScreenMaker remote_library_screens();

}  // namespace quelt::app::qt
