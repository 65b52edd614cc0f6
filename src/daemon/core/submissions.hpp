// Inputs prepared for submission: what one input to a session says
// (InputSpec), the images a message carries, and NewSubmission, which turns a
// spec into an OperationHandle under a client-made identifier. Nothing is
// sent here; the chat client submits handles (chat.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/operation_handle.hpp"
#include "platform/error.hpp"
#include "platform/json/fields.hpp"

namespace veltra::daemon {

// What is known about an image before it is sent.
struct ImageMetadata {
  std::string MimeType;  // "image/png", ...
  int64_t Width = 0;     // pixels
  int64_t Height = 0;    // pixels
  int64_t Bytes = 0;     // size before base64 encoding
};
template <typename R = ImageMetadata>
constexpr auto JsonFields(const ImageMetadata*) {
  using namespace json;
  return Fields("daemon.ImageMetadata", Field(&R::MimeType, "mime_type", Required),
                Field(&R::Width, "width", Required), Field(&R::Height, "height", Required),
                Field(&R::Bytes, "bytes", Required));
}

// An image attached to a message: its metadata and its bytes in standard
// base64 with padding.
struct ImageAttachment : ImageMetadata {
  std::string Data;
};

// One input to submit. Kind "" and "user" mean "message".
struct InputSpec {
  std::string CatalogRevision;          // skill: the catalog revision the skill was found in
  json::RawValue Arguments;             // command: its arguments, sent as they are
  std::optional<std::string> Text;      // message: required, may be empty
  std::vector<ImageAttachment> Images;  // message
  std::vector<std::string> Pastes;      // message: long pastes beside the text
  std::string Kind;                     // "message", "command", "skill" or "continue"
  std::string ClientID;                 // the submitting client; sent only when not empty
  std::string ID;                       // the input's identifier; made when empty
  std::string TargetID;                 // command: its identifier; skill: the candidate's
  std::string SkillArguments;           // skill: the argument text
};

// Prepares the input PUT /sessions/{sessionID}/inputs/{id} ("admit input",
// sent at most twice under the same identifier and body, resolved through
// its receipt). Fails with "message input requires text" for a message
// without text and "unknown input kind %q" for any other kind.
Result<std::shared_ptr<const OperationHandle>> NewSubmission(std::string_view sessionID,
                                                             const InputSpec& spec);

}  // namespace veltra::daemon
