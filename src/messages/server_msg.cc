#include "messages/server_msg.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(DisplayEntry, QUELT_F(id), QUELT_F(width), QUELT_F(height), QUELT_F(x), QUELT_F(y),
                  QUELT_F(points_width), QUELT_F(points_height), QUELT_F(main), QUELT_F(builtin));

QUELT_JSON_RECORD(ViewerPerms, QUELT_F(input), QUELT_F(clipboard), QUELT_F(files), QUELT_F(owner));

QUELT_JSON_RECORD(HostFeatures, QUELT_F(viewer_typing_v1), QUELT_F(privacy), QUELT_F(gamepad), QUELT_F(mic),
                  QUELT_F(mic_install), QUELT_F(windows), QUELT_F(terminal), QUELT_F(chats), QUELT_F(restart),
                  QUELT_F(record), QUELT_F(hevc), QUELT_F(forward_ports), QUELT_F(lossless), QUELT_F(push),
                  QUELT_F(nack), QUELT_F(browse), QUELT_F(extend), QUELT_F(extend_ack), QUELT_F(fit), QUELT_F(support),
                  QUELT_F(cursor));

QUELT_JSON_RECORD(LinkedApp, QUELT_F(bundle), QUELT_F(name), QUELT_F(icon));

QUELT_JSON_RECORD(Challenge, QUELT_F(mode), QUELT_F(challenge), QUELT_F(user), QUELT_F(credential, omit),
                  QUELT_F(uv, omit | defaulted));

namespace server {

QUELT_JSON_VARIANT(ServerMsg, Welcome, QUELT_F(displays), QUELT_F(streams), QUELT_F(audio), QUELT_F(host_os),
                   QUELT_F(guest), QUELT_F(session), QUELT_F(perms), QUELT_F(features), QUELT_F(name), QUELT_F(accent),
                   QUELT_F(computer), QUELT_F(codec), QUELT_F(app, omit));
QUELT_JSON_VARIANT(ServerMsg, AppState, QUELT_F(on), QUELT_F(msg, omit));
// A viewer shows its own text for a waiting or a refusal that gives none.
QUELT_JSON_VARIANT(ServerMsg, Waiting, QUELT_F(msg, defaulted));
QUELT_JSON_VARIANT(ServerMsg, AccountPasskey, QUELT_F(host));
QUELT_JSON_VARIANT(ServerMsg, Denied, QUELT_F(msg, defaulted), QUELT_F(ended, omit | defaulted));
QUELT_JSON_VARIANT(ServerMsg, Extended, QUELT_F(on));
QUELT_JSON_VARIANT(ServerMsg, Notice, QUELT_F(msg));
QUELT_JSON_VARIANT(ServerMsg, Codec, QUELT_F(codec));
QUELT_JSON_VARIANT(ServerMsg, Sharp, QUELT_F(mode));
QUELT_JSON_VARIANT(ServerMsg, Pass, QUELT_F(pass), QUELT_F(expires), QUELT_F(renewed, omit | defaulted));
QUELT_JSON_VARIANT(ServerMsg, Layout, QUELT_F(streams), QUELT_F(displays, omit));
QUELT_JSON_VARIANT(ServerMsg, Bitrate, QUELT_F(bps));
QUELT_JSON_VARIANT(ServerMsg, Cursor, QUELT_F(id), QUELT_F(w), QUELT_F(h), QUELT_F(hx), QUELT_F(hy), QUELT_F(scale),
                   QUELT_F(rgba));
QUELT_JSON_VARIANT(ServerMsg, Error, QUELT_F(msg));

}  // namespace server

using namespace server;

QUELT_JSON_FAMILY(ServerMsg, "t", QUELT_V("welcome", Welcome), QUELT_V("appState", AppState),
                  QUELT_V("waiting", Waiting), QUELT_V("accountPasskey", AccountPasskey), QUELT_V("denied", Denied),
                  QUELT_V("extended", Extended), QUELT_V("notice", Notice), QUELT_V("files", Files),
                  QUELT_V("filesThumb", FilesThumb), QUELT_V("micReady", MicReady), QUELT_V("nowPlaying", NowPlaying),
                  QUELT_V("push", Push), QUELT_V("passkey", Challenge), QUELT_V("chat", Chat),
                  QUELT_V("windows", Windows), QUELT_V("thumbs", Thumbs), QUELT_V("agentStatus", AgentStatus),
                  QUELT_V("agentAction", AgentAction), QUELT_V("agentAsk", AgentAsk),
                  QUELT_V("agentAnswered", AgentAnswered), QUELT_V("annotate", Annotate),
                  QUELT_V("annotateClear", AnnotateClear), QUELT_V("term", ServerTerm), QUELT_V("chats", ServerChat),
                  QUELT_V("codec", Codec), QUELT_V("recording", Recording), QUELT_V("privacy", Privacy),
                  QUELT_V("textFocus", TextFocus), QUELT_V("sharp", Sharp), QUELT_V("pass", Pass),
                  QUELT_V("layout", Layout), QUELT_V("bitrate", Bitrate), QUELT_V("updateAvailable", UpdateAvailable),
                  QUELT_V("clipboard", Clipboard), QUELT_V("fileSaved", FileSaved), QUELT_V("cursor", Cursor),
                  QUELT_V("error", Error));

void server_msg_write(const ServerMsg& msg, std::string& out) { json::to_json(msg, out); }

std::string server_msg_json(const ServerMsg& msg) { return json::to_json(msg); }

Result<ServerMsg> server_msg_from_json(std::string_view bytes) { return json::from_json<ServerMsg>(bytes); }

}  // namespace quelt::messages
