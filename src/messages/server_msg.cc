#include "messages/server_msg.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(DisplayEntry, QF(id), QF(width), QF(height), QF(x), QF(y), QF(points_width),
                  QF(points_height), QF(main), QF(builtin));

QUELT_JSON_RECORD(ViewerPerms, QF(input), QF(clipboard), QF(files), QF(owner));

QUELT_JSON_RECORD(HostFeatures, QF(viewer_typing_v1), QF(privacy), QF(gamepad), QF(mic),
                  QF(mic_install), QF(windows), QF(terminal), QF(chats), QF(restart), QF(record),
                  QF(hevc), QF(forward_ports), QF(lossless), QF(push), QF(nack), QF(browse),
                  QF(extend), QF(extend_ack), QF(fit), QF(support), QF(cursor));

QUELT_JSON_RECORD(LinkedApp, QF(bundle), QF(name), QF(icon));

QUELT_JSON_RECORD(Challenge, QF(mode), QF(challenge), QF(user), QF(credential, omit),
                  QF(uv, omit | defaulted));

namespace server {

QUELT_JSON_VARIANT(ServerMsg, Welcome, QF(displays), QF(streams), QF(audio), QF(host_os),
                   QF(guest), QF(session), QF(perms), QF(features), QF(name), QF(accent),
                   QF(computer), QF(codec), QF(app, omit));
QUELT_JSON_VARIANT(ServerMsg, AppState, QF(on), QF(msg, omit));
QUELT_JSON_VARIANT(ServerMsg, Waiting, QF(msg));
QUELT_JSON_VARIANT(ServerMsg, AccountPasskey, QF(host));
QUELT_JSON_VARIANT(ServerMsg, Denied, QF(msg), QF(ended, omit | defaulted));
QUELT_JSON_VARIANT(ServerMsg, Extended, QF(on));
QUELT_JSON_VARIANT(ServerMsg, Notice, QF(msg));
QUELT_JSON_VARIANT(ServerMsg, Codec, QF(codec));
QUELT_JSON_VARIANT(ServerMsg, Sharp, QF(mode));
QUELT_JSON_VARIANT(ServerMsg, Pass, QF(pass), QF(expires), QF(renewed, omit | defaulted));
QUELT_JSON_VARIANT(ServerMsg, Layout, QF(streams), QF(displays, omit));
QUELT_JSON_VARIANT(ServerMsg, Bitrate, QF(bps));
QUELT_JSON_VARIANT(ServerMsg, Cursor, QF(id), QF(w), QF(h), QF(hx), QF(hy), QF(scale), QF(rgba));
QUELT_JSON_VARIANT(ServerMsg, Error, QF(msg));

}  // namespace server

using namespace server;

QUELT_JSON_FAMILY(ServerMsg, "t",
    QV("welcome", Welcome), QV("appState", AppState), QV("waiting", Waiting),
    QV("accountPasskey", AccountPasskey), QV("denied", Denied), QV("extended", Extended),
    QV("notice", Notice), QV("files", Files), QV("filesThumb", FilesThumb),
    QV("micReady", MicReady), QV("nowPlaying", NowPlaying), QV("push", Push),
    QV("passkey", Challenge), QV("chat", Chat), QV("windows", Windows), QV("thumbs", Thumbs),
    QV("agentStatus", AgentStatus), QV("agentAction", AgentAction), QV("agentAsk", AgentAsk),
    QV("agentAnswered", AgentAnswered), QV("annotate", Annotate),
    QV("annotateClear", AnnotateClear), QV("term", ServerTerm), QV("chats", ServerChat),
    QV("codec", Codec), QV("recording", Recording), QV("privacy", Privacy),
    QV("textFocus", TextFocus), QV("sharp", Sharp), QV("pass", Pass), QV("layout", Layout),
    QV("bitrate", Bitrate), QV("updateAvailable", UpdateAvailable), QV("clipboard", Clipboard),
    QV("fileSaved", FileSaved), QV("cursor", Cursor), QV("error", Error));

void server_msg_write(const ServerMsg& msg, std::string& out) { json::to_json(msg, out); }

std::string server_msg_json(const ServerMsg& msg) { return json::to_json(msg); }

Result<ServerMsg> server_msg_from_json(std::string_view bytes) { return json::from_json<ServerMsg>(bytes); }

}  // namespace quelt::messages
