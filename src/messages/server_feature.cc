#include "messages/server_feature.h"

#include "json/declare.h"

namespace quelt::messages {

QUELT_JSON_RECORD(FileListEntry, QUELT_F(name), QUELT_F(dir), QUELT_F(size), QUELT_F(modified), QUELT_F(kind));
QUELT_JSON_RECORD(WindowEntry, QUELT_F(id), QUELT_F(app), QUELT_F(bundle, omit), QUELT_F(title), QUELT_F(width),
                  QUELT_F(height), QUELT_F(x), QUELT_F(y), QUELT_F(points_width), QUELT_F(points_height));
QUELT_JSON_RECORD(WindowThumb, QUELT_F(id), QUELT_F(png));
QUELT_JSON_RECORD(AgentRunState, QUELT_F(paused), QUELT_F(stopped));

namespace server {

QUELT_JSON_VARIANT(ServerMsg, Files, QUELT_F(path), QUELT_F(entries), QUELT_F(truncated), QUELT_F(ticket),
                   QUELT_F(error), QUELT_F(req, omit));
QUELT_JSON_VARIANT(ServerMsg, FilesThumb, QUELT_F(path), QUELT_F(data));
QUELT_JSON_UNIT(ServerMsg, MicReady);
QUELT_JSON_VARIANT(ServerMsg, NowPlaying, QUELT_F(info));
QUELT_JSON_VARIANT(ServerMsg, Push, QUELT_F(key), QUELT_F(owner));
QUELT_JSON_VARIANT(ServerMsg, Chat, QUELT_F(from), QUELT_F(sender), QUELT_F(text));
QUELT_JSON_VARIANT(ServerMsg, Windows, QUELT_F(windows), QUELT_F(icons, omit | defaulted));
QUELT_JSON_VARIANT(ServerMsg, Thumbs, QUELT_F(thumbs));
QUELT_JSON_VARIANT(ServerMsg, AgentStatus, QUELT_F(status));
QUELT_JSON_VARIANT(ServerMsg, AgentAction, QUELT_F(agent, omit), QUELT_F(kind), QUELT_F(detail), QUELT_F(display),
                   QUELT_F(x), QUELT_F(y));
QUELT_JSON_VARIANT(ServerMsg, AgentAsk, QUELT_F(id), QUELT_F(kind), QUELT_F(text), QUELT_F(choices, omit));
QUELT_JSON_VARIANT(ServerMsg, AgentAnswered, QUELT_F(id));
QUELT_JSON_VARIANT(ServerMsg, Annotate, QUELT_F(sender), QUELT_F(stroke));
QUELT_JSON_VARIANT(ServerMsg, AnnotateClear, QUELT_F(sender));
QUELT_JSON_VARIANT(ServerMsg, Recording, QUELT_F(on), QUELT_F(path));
QUELT_JSON_VARIANT(ServerMsg, Privacy, QUELT_F(on));
QUELT_JSON_VARIANT(ServerMsg, TextFocus, QUELT_F(on));
QUELT_JSON_VARIANT(ServerMsg, UpdateAvailable, QUELT_F(current), QUELT_F(version));
QUELT_JSON_VARIANT(ServerMsg, Clipboard, QUELT_F(text), QUELT_F(html, omit), QUELT_F(image, omit | defaulted));
QUELT_JSON_VARIANT(ServerMsg, FileSaved, QUELT_F(name), QUELT_F(path));

}  // namespace server
}  // namespace quelt::messages
