#include "messages/client_msg.h"

#include "json/declare.h"

namespace quelt::messages {

namespace client {

QUELT_JSON_UNIT(ClientMsg, ListWindows);
QUELT_JSON_UNIT(ClientMsg, Thumbs);
QUELT_JSON_UNIT(ClientMsg, Sas);
QUELT_JSON_UNIT(ClientMsg, AnnotateClear);
QUELT_JSON_UNIT(ClientMsg, MicInstall);
QUELT_JSON_UNIT(ClientMsg, LosslessReset);
QUELT_JSON_UNIT(ClientMsg, ShowAll);
QUELT_JSON_UNIT(ClientMsg, PickFiles);
QUELT_JSON_UNIT(ClientMsg, Update);

}  // namespace client

using namespace client;

QUELT_JSON_FAMILY(ClientMsg, "t",
    QV("hello", Hello), QV("localCursor", LocalCursor), QV("passkey", Response), QV("chat", Chat),
    QV("restart", Restart), QV("wake", Wake), QV("privacy", Privacy),
    QV("listWindows", ListWindows), QV("thumbs", Thumbs), QV("sas", Sas), QV("agent", Agent),
    QV("agentAnswer", AgentAnswer), QV("selectWindow", SelectWindow), QV("annotate", Annotate),
    QV("annotateClear", AnnotateClear), QV("mic", Mic), QV("micInstall", MicInstall),
    QV("media", Media), QV("term", ClientTerm), QV("chats", ClientChat), QV("record", Record),
    QV("sharp", Sharp), QV("losslessReset", LosslessReset), QV("selectDisplay", SelectDisplay),
    QV("showAll", ShowAll), QV("clipboard", Clipboard), QV("clipboardImage", ClipboardImage),
    QV("pickFiles", PickFiles), QV("audio", Audio), QV("video", Video), QV("update", Update),
    QV("netStats", Report), QV("log", Log), QV("viewport", Viewport), QV("refresh", Refresh),
    QV("fit", Fit), QV("extend", Extend), QV("app", App), QV("pushSubscribe", PushSubscribe),
    QV("pushUnsubscribe", PushUnsubscribe), QV("pushSeen", PushSeen),
    QV("filesList", FilesList), QV("filesFetch", FilesFetch), QV("filesMkdir", FilesMkdir),
    QV("filesRename", FilesRename), QV("filesTrash", FilesTrash), QV("filesThumb", FilesThumb),
    QV("watchTextFocus", WatchTextFocus));

Result<ClientMsg> client_msg_from_json(std::string_view bytes) { return json::from_json<ClientMsg>(bytes); }

std::string_view client_msg_tag(const ClientMsg& msg) {
  return json_family(&msg).variants[msg.index()].tag;
}

}  // namespace quelt::messages
