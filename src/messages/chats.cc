#include "messages/chats.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(ChatModelOption, QF(value), QF(name), QF(description));
QUELT_JSON_RECORD(ChatLimit, QF(name), QF(used), QF(resets));
QUELT_JSON_RECORD(ChatProvider, QF(id), QF(name), QF(installed), QF(version),
                  QK("signedIn", signed_in), QF(account), QF(plan), QF(error), QF(models),
                  QF(limits));
QUELT_JSON_RECORD(ChatSummary, QF(id), QF(provider), QF(title), QF(cwd), QF(model), QF(mode),
                  QF(state), QF(updated));

namespace client_chat {

// Optional keys may also be left off the end of the array form.
QUELT_JSON_VARIANT(ClientChat, Providers, QF(refresh, defaulted));
QUELT_JSON_UNIT(ClientChat, List);
QUELT_JSON_VARIANT(ClientChat, Start, QF(provider), QF(cwd, defaulted), QF(model, defaulted),
                   QF(mode, defaulted), QF(text), QF(req, defaulted));
QUELT_JSON_VARIANT(ClientChat, Send, QF(id), QF(text));
QUELT_JSON_VARIANT(ClientChat, Interrupt, QF(id));
QUELT_JSON_VARIANT(ClientChat, Answer, QF(id), QF(request), QF(allow), QF(answers, defaulted),
                   QF(note, defaulted));
QUELT_JSON_VARIANT(ClientChat, History, QF(id));
QUELT_JSON_VARIANT(ClientChat, Close, QF(id));
QUELT_JSON_VARIANT(ClientChat, Configure, QF(id), QF(mode, defaulted), QF(model, defaulted));
QUELT_JSON_FAMILY(ClientChat, "op", QV("providers", Providers), QV("list", List),
                  QV("start", Start), QV("send", Send), QV("interrupt", Interrupt),
                  QV("answer", Answer), QV("history", History), QV("close", Close),
                  QV("configure", Configure));

}  // namespace client_chat

namespace server_chat {

QUELT_JSON_VARIANT(ServerChat, Providers, QF(providers));
QUELT_JSON_VARIANT(ServerChat, List, QF(chats));
QUELT_JSON_VARIANT(ServerChat, Started, QF(id), QF(req));
QUELT_JSON_VARIANT(ServerChat, Event, QF(id), QF(event));
QUELT_JSON_VARIANT(ServerChat, History, QF(id), QF(events));
QUELT_JSON_UNIT(ServerChat, Resync);
QUELT_JSON_VARIANT(ServerChat, Limits, QF(limits));
QUELT_JSON_FAMILY(ServerChat, "op", QV("providers", Providers), QV("list", List),
                  QV("started", Started), QV("event", Event), QV("history", History),
                  QV("resync", Resync), QV("limits", Limits));

}  // namespace server_chat

}  // namespace quelt::messages
