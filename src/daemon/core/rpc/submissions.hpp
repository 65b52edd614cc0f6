// What the daemon packages need to prepare and send idempotent writes: client-made
// identifiers, a handle's image uploads, and the sending of those uploads
// before the input that names them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/operation_handle.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/submissions.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/fields.hpp"

namespace veltra::daemon {

// An image to send before its message: the upload's client-made identifier
// and the image.
struct upload {
  std::string id;
  ImageAttachment image;
};

// A new client-made identifier: a UUID version 7 in lower-case text,
// strictly increasing within the process. "create resource ID: <cause>" when
// it cannot be made.
Result<std::string> operationID();

// The image references of a message body ({"upload": id}, one per image) and
// the uploads that must be sent first, both in the order of the images.
struct messageImages {
  std::vector<json::RawValue> references;
  std::vector<upload> uploads;
};
Result<messageImages> messageUploads(const std::vector<ImageAttachment>& images);

// Sends the uploads in order: PUT /sessions/{sessionID}/uploads/{id} with the
// decoded image bytes as the body and the image's media type, accepting 200.
// The first failure ends the call ("attachment is not base64: <cause>", or the
// executor's error with an uncertain outcome reduced to its cause); later
// uploads are not sent.
Error putUploads(const Context& ctx, Connection* conn, std::string_view sessionID,
                 const std::vector<upload>& uploads);

// A new handle for a write under id, owning op (whose Handle and HandleID
// are pointed back at the handle here).
std::shared_ptr<const OperationHandle> newHandle(std::string id, std::string kind,
                                                 std::string sessionID, operation op,
                                                 std::vector<upload> uploads = {});

}  // namespace veltra::daemon
