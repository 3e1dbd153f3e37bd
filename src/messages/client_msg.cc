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

QUELT_JSON_FAMILY(
    ClientMsg, "t", QUELT_V("hello", Hello), QUELT_V("localCursor", LocalCursor), QUELT_V("passkey", Response),
    QUELT_V("chat", Chat), QUELT_V("restart", Restart), QUELT_V("wake", Wake), QUELT_V("privacy", Privacy),
    QUELT_V("listWindows", ListWindows), QUELT_V("thumbs", Thumbs), QUELT_V("sas", Sas), QUELT_V("agent", Agent),
    QUELT_V("agentAnswer", AgentAnswer), QUELT_V("selectWindow", SelectWindow), QUELT_V("annotate", Annotate),
    QUELT_V("annotateClear", AnnotateClear), QUELT_V("mic", Mic), QUELT_V("micInstall", MicInstall),
    QUELT_V("media", Media), QUELT_V("term", ClientTerm), QUELT_V("chats", ClientChat), QUELT_V("record", Record),
    QUELT_V("sharp", Sharp), QUELT_V("losslessReset", LosslessReset), QUELT_V("selectDisplay", SelectDisplay),
    QUELT_V("showAll", ShowAll), QUELT_V("clipboard", Clipboard), QUELT_V("clipboardImage", ClipboardImage),
    QUELT_V("pickFiles", PickFiles), QUELT_V("audio", Audio), QUELT_V("video", Video), QUELT_V("update", Update),
    QUELT_V("netStats", Report), QUELT_V("log", Log), QUELT_V("viewport", Viewport), QUELT_V("refresh", Refresh),
    QUELT_V("fit", Fit), QUELT_V("extend", Extend), QUELT_V("app", App), QUELT_V("pushSubscribe", PushSubscribe),
    QUELT_V("pushUnsubscribe", PushUnsubscribe), QUELT_V("pushSeen", PushSeen), QUELT_V("filesList", FilesList),
    QUELT_V("filesFetch", FilesFetch), QUELT_V("filesMkdir", FilesMkdir), QUELT_V("filesRename", FilesRename),
    QUELT_V("filesTrash", FilesTrash), QUELT_V("filesThumb", FilesThumb), QUELT_V("watchTextFocus", WatchTextFocus));

Result<ClientMsg> client_msg_from_json(std::string_view bytes) { return json::from_json<ClientMsg>(bytes); }

std::string_view client_msg_tag(const ClientMsg& msg) { return json_family(&msg).variants[msg.index()].tag; }

}  // namespace quelt::messages
