// `ClientMsg`: a control message from a viewer to the host, one JSON object
// whose variant is named by the key `t`.
#pragma once

#include <string_view>
#include <variant>

#include "base/result.h"
#include "json/record.h"
#include "messages/chats.h"
#include "messages/client_control.h"
#include "messages/client_view.h"
#include "messages/hello.h"
#include "messages/term.h"

namespace quelt::messages {

namespace client {

// The variants that carry nothing.
struct ListWindows {
  bool operator==(const ListWindows&) const = default;
};
struct Thumbs {
  bool operator==(const Thumbs&) const = default;
};
struct Sas {
  bool operator==(const Sas&) const = default;
};
struct AnnotateClear {
  bool operator==(const AnnotateClear&) const = default;
};
struct MicInstall {
  bool operator==(const MicInstall&) const = default;
};
struct LosslessReset {
  bool operator==(const LosslessReset&) const = default;
};
struct ShowAll {
  bool operator==(const ShowAll&) const = default;
};
struct PickFiles {
  bool operator==(const PickFiles&) const = default;
};
struct Update {
  bool operator==(const Update&) const = default;
};
QUELT_JSON_DECLARE(ListWindows);
QUELT_JSON_DECLARE(Thumbs);
QUELT_JSON_DECLARE(Sas);
QUELT_JSON_DECLARE(AnnotateClear);
QUELT_JSON_DECLARE(MicInstall);
QUELT_JSON_DECLARE(LosslessReset);
QUELT_JSON_DECLARE(ShowAll);
QUELT_JSON_DECLARE(PickFiles);
QUELT_JSON_DECLARE(Update);

}  // namespace client

// Alternatives in declaration order; the order of the names in the
// "unknown variant" error.
using ClientMsg =
    std::variant<client::Hello, client::LocalCursor, Response, client::Chat, client::Restart, client::Wake,
                 client::Privacy, client::ListWindows, client::Thumbs, client::Sas, client::Agent, client::AgentAnswer,
                 client::SelectWindow, client::Annotate, client::AnnotateClear, client::Mic, client::MicInstall,
                 client::Media, ClientTerm, ClientChat, client::Record, client::Sharp, client::LosslessReset,
                 client::SelectDisplay, client::ShowAll, client::Clipboard, client::ClipboardImage, client::PickFiles,
                 client::Audio, client::Video, client::Update, Report, client::Log, client::Viewport, client::Refresh,
                 client::Fit, client::Extend, client::App, client::PushSubscribe, client::PushUnsubscribe,
                 client::PushSeen, client::FilesList, client::FilesFetch, client::FilesMkdir, client::FilesRename,
                 client::FilesTrash, client::FilesThumb, client::WatchTextFocus>;
QUELT_JSON_DECLARE_FAMILY(ClientMsg);

// Decodes the bytes of one control message. The error text is what the
// session logs ("missing field `t` at line 1 column 2", ...).
Result<ClientMsg> client_msg_from_json(std::string_view bytes);

// The tag of a message, as on the wire ("hello", "viewport", ...).
std::string_view client_msg_tag(const ClientMsg& msg);

}  // namespace quelt::messages
