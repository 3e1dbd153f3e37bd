#include "messages/chats.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(ChatModelOption, QUELT_F(value), QUELT_F(name), QUELT_F(description));
QUELT_JSON_RECORD(ChatLimit, QUELT_F(name), QUELT_F(used), QUELT_F(resets));
QUELT_JSON_RECORD(ChatProvider, QUELT_F(id), QUELT_F(name), QUELT_F(installed), QUELT_F(version),
                  QUELT_K("signedIn", signed_in), QUELT_F(account), QUELT_F(plan), QUELT_F(error), QUELT_F(models),
                  QUELT_F(limits));
QUELT_JSON_RECORD(ChatSummary, QUELT_F(id), QUELT_F(provider), QUELT_F(title), QUELT_F(cwd), QUELT_F(model),
                  QUELT_F(mode), QUELT_F(state), QUELT_F(updated));

namespace client_chat {

// Optional keys may also be left off the end of the array form.
QUELT_JSON_VARIANT(ClientChat, Providers, QUELT_F(refresh, defaulted));
QUELT_JSON_UNIT(ClientChat, List);
QUELT_JSON_VARIANT(ClientChat, Start, QUELT_F(provider), QUELT_F(cwd, defaulted), QUELT_F(model, defaulted),
                   QUELT_F(mode, defaulted), QUELT_F(text), QUELT_F(req, defaulted));
QUELT_JSON_VARIANT(ClientChat, Send, QUELT_F(id), QUELT_F(text));
QUELT_JSON_VARIANT(ClientChat, Interrupt, QUELT_F(id));
QUELT_JSON_VARIANT(ClientChat, Answer, QUELT_F(id), QUELT_F(request), QUELT_F(allow), QUELT_F(answers, defaulted),
                   QUELT_F(note, defaulted));
QUELT_JSON_VARIANT(ClientChat, History, QUELT_F(id));
QUELT_JSON_VARIANT(ClientChat, Close, QUELT_F(id));
QUELT_JSON_VARIANT(ClientChat, Configure, QUELT_F(id), QUELT_F(mode, defaulted), QUELT_F(model, defaulted));
QUELT_JSON_FAMILY(ClientChat, "op", QUELT_V("providers", Providers), QUELT_V("list", List), QUELT_V("start", Start),
                  QUELT_V("send", Send), QUELT_V("interrupt", Interrupt), QUELT_V("answer", Answer),
                  QUELT_V("history", History), QUELT_V("close", Close), QUELT_V("configure", Configure));

}  // namespace client_chat

namespace server_chat {

QUELT_JSON_VARIANT(ServerChat, Providers, QUELT_F(providers));
QUELT_JSON_VARIANT(ServerChat, List, QUELT_F(chats));
QUELT_JSON_VARIANT(ServerChat, Started, QUELT_F(id), QUELT_F(req));
QUELT_JSON_VARIANT(ServerChat, Event, QUELT_F(id), QUELT_F(event));
QUELT_JSON_VARIANT(ServerChat, History, QUELT_F(id), QUELT_F(events));
QUELT_JSON_UNIT(ServerChat, Resync);
QUELT_JSON_VARIANT(ServerChat, Limits, QUELT_F(limits));
QUELT_JSON_FAMILY(ServerChat, "op", QUELT_V("providers", Providers), QUELT_V("list", List), QUELT_V("started", Started),
                  QUELT_V("event", Event), QUELT_V("history", History), QUELT_V("resync", Resync),
                  QUELT_V("limits", Limits));

}  // namespace server_chat

}  // namespace quelt::messages
