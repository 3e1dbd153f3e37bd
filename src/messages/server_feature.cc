#include "messages/server_feature.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(FileListEntry, QF(name), QF(dir), QF(size), QF(modified), QF(kind));
QUELT_JSON_RECORD(WindowEntry, QF(id), QF(app), QF(bundle, omit), QF(title), QF(width), QF(height),
                  QF(x), QF(y), QF(points_width), QF(points_height));
QUELT_JSON_RECORD(WindowThumb, QF(id), QF(png));
QUELT_JSON_RECORD(AgentRunState, QF(paused), QF(stopped));

namespace server {

QUELT_JSON_VARIANT(ServerMsg, Files, QF(path), QF(entries), QF(truncated), QF(ticket), QF(error),
                   QF(req, omit));
QUELT_JSON_VARIANT(ServerMsg, FilesThumb, QF(path), QF(data));
QUELT_JSON_UNIT(ServerMsg, MicReady);
QUELT_JSON_VARIANT(ServerMsg, NowPlaying, QF(info));
QUELT_JSON_VARIANT(ServerMsg, Push, QF(key), QF(owner));
QUELT_JSON_VARIANT(ServerMsg, Chat, QF(from), QF(sender), QF(text));
QUELT_JSON_VARIANT(ServerMsg, Windows, QF(windows), QF(icons, omit | defaulted));
QUELT_JSON_VARIANT(ServerMsg, Thumbs, QF(thumbs));
QUELT_JSON_VARIANT(ServerMsg, AgentStatus, QF(status));
QUELT_JSON_VARIANT(ServerMsg, AgentAction, QF(agent, omit), QF(kind), QF(detail), QF(display),
                   QF(x), QF(y));
QUELT_JSON_VARIANT(ServerMsg, AgentAsk, QF(id), QF(kind), QF(text), QF(choices, omit));
QUELT_JSON_VARIANT(ServerMsg, AgentAnswered, QF(id));
QUELT_JSON_VARIANT(ServerMsg, Annotate, QF(sender), QF(stroke));
QUELT_JSON_VARIANT(ServerMsg, AnnotateClear, QF(sender));
QUELT_JSON_VARIANT(ServerMsg, Recording, QF(on), QF(path));
QUELT_JSON_VARIANT(ServerMsg, Privacy, QF(on));
QUELT_JSON_VARIANT(ServerMsg, TextFocus, QF(on));
QUELT_JSON_VARIANT(ServerMsg, UpdateAvailable, QF(current), QF(version));
QUELT_JSON_VARIANT(ServerMsg, Clipboard, QF(text), QF(html, omit), QF(image, omit | defaulted));
QUELT_JSON_VARIANT(ServerMsg, FileSaved, QF(name), QF(path));

}  // namespace server
}  // namespace quelt::messages
