#include "daemon/core/submissions.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "platform/base64.hpp"
#include "platform/json/codec.hpp"
#include "platform/quote.hpp"
#include "platform/sys/uuid.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_input.hpp"

namespace veltra::daemon {

OperationHandle::OperationHandle() = default;
OperationHandle::~OperationHandle() = default;

Result<std::string> operationID() {
  // The platform's generator cannot fail: a broken random source stops the
  // process before an identifier that could repeat is handed out.
  return sys::NewUUIDv7();
}

std::shared_ptr<const OperationHandle> newHandle(std::string id, std::string kind,
                                                 std::string sessionID, operation op,
                                                 std::vector<upload> uploads) {
  auto handle = std::make_shared<OperationHandle>();
  op.Handle = handle;
  op.HandleID = id;
  handle->id = std::move(id);
  handle->kind = std::move(kind);
  handle->sessionID = std::move(sessionID);
  handle->uploads = std::move(uploads);
  handle->op = std::make_unique<const operation>(std::move(op));
  return handle;
}

Result<messageImages> messageUploads(const std::vector<ImageAttachment>& images) {
  messageImages out;
  out.references.reserve(images.size());
  out.uploads.reserve(images.size());
  for (const ImageAttachment& image : images) {
    VELTRA_ASSIGN_OR_RETURN(std::string id, operationID());
    VELTRA_ASSIGN_OR_RETURN(std::string reference, json::Encode(protocol::UploadReference{id}));
    out.references.push_back(json::RawValue{std::move(reference)});
    out.uploads.push_back(upload{std::move(id), image});
  }
  return out;
}

namespace {

constexpr std::chrono::milliseconds kUploadTimeout{120000};

std::optional<std::string> clientID(const InputSpec& spec) {
  if (spec.ClientID.empty()) return std::nullopt;
  return spec.ClientID;
}

operation uploadOperation(std::string_view sessionID, const upload& u, std::string bytes) {
  operation op;
  op.Name = "upload attachment";
  op.Endpoint = &protocol::kPutUpload;
  op.BuildRequest = [session = std::string(sessionID), id = u.id, type = u.image.MimeType](
                        std::string_view base, std::string body) {
    return protocol::NewPutUploadRequestWithBody(base, session, id, type, std::move(body));
  };
  op.Body = operationBody::Raw(std::move(bytes));
  op.Policy = retryUpload;
  op.Timeout = kUploadTimeout;
  return op;
}

// The encoded input request and the uploads it needs.
struct inputBody {
  std::string encoded;
  std::vector<upload> uploads;
};

// A command's arguments go out exactly as the caller passed them, white
// space and number spellings included: the encoder would compact a raw
// value, so the record is encoded with a stand-in and the text put in its
// place. "arguments" is the record's first member, so the stand-in opens the
// encoding. Encoding the record as it is first still refuses arguments that
// are not exactly one JSON value.
Result<std::string> encodeCommandInput(const InputSpec& spec) {
  protocol::CommandInputRequest req;
  req.Arguments = spec.Arguments;
  req.ClientID = clientID(spec);
  req.CommandID = spec.TargetID;
  req.Kind = std::string(HandleKindCommand);
  VELTRA_RETURN_IF_ERROR(json::Encode(req).error());
  if (spec.Arguments.empty()) return json::Encode(req);
  req.Arguments = json::RawValue{"null"};
  VELTRA_ASSIGN_OR_RETURN(std::string standIn, json::Encode(req));
  constexpr std::string_view kOpening = R"({"arguments":null)";
  if (!std::string_view(standIn).starts_with(kOpening)) {
    return New("internal error: command input does not open with its arguments");
  }
  std::string out = R"({"arguments":)";
  out += spec.Arguments.text;
  out.append(standIn, kOpening.size());
  return out;
}

Result<inputBody> encodeInput(std::string_view kind, const InputSpec& spec) {
  inputBody out;
  Result<std::string> encoded = std::string();
  if (kind == HandleKindSkill) {
    protocol::SkillInputRequest req;
    req.Arguments = spec.SkillArguments;
    req.CandidateID = spec.TargetID;
    req.CatalogRevision = spec.CatalogRevision;
    req.ClientID = clientID(spec);
    req.Kind = std::string(kind);
    encoded = json::Encode(req);
  } else if (kind == HandleKindCommand) {
    encoded = encodeCommandInput(spec);
  } else if (kind == HandleKindMessage) {
    if (!spec.Text) return New("message input requires text");
    VELTRA_ASSIGN_OR_RETURN(messageImages images, messageUploads(spec.Images));
    protocol::MessageInputRequest req;
    req.ClientID = clientID(spec);
    req.Images = std::move(images.references);
    req.Kind = std::string(kind);
    req.Pastes = spec.Pastes;
    req.Text = *spec.Text;
    encoded = json::Encode(req);
    out.uploads = std::move(images.uploads);
  } else if (kind == HandleKindContinue) {
    protocol::ContinueInputRequest req;
    req.ClientID = clientID(spec);
    req.Kind = std::string(kind);
    encoded = json::Encode(req);
  } else {
    return Errorf("unknown input kind {}", Quote(kind));
  }
  if (!encoded.ok()) return encoded.error();
  out.encoded = std::move(encoded).value();
  return out;
}

}  // namespace

Result<std::shared_ptr<const OperationHandle>> NewSubmission(std::string_view sessionID,
                                                             const InputSpec& spec) {
  std::string id = spec.ID;
  if (id.empty()) {
    VELTRA_ASSIGN_OR_RETURN(id, operationID());
  }
  std::string_view kind = spec.Kind;
  if (kind.empty() || kind == "user") kind = HandleKindMessage;
  VELTRA_ASSIGN_OR_RETURN(inputBody body, encodeInput(kind, spec));

  operation op;
  op.Name = "admit input";
  op.Endpoint = &protocol::kPutInput;
  op.BuildRequest = [session = std::string(sessionID), id](std::string_view base,
                                                           std::string encoded) {
    return protocol::NewPutInputRequestWithBody(base, session, id, nullptr, "application/json",
                                                std::move(encoded));
  };
  op.Body = operationBody::Raw(std::move(body.encoded));
  op.Policy = retryReceipt;
  op.Timeout = kDefaultOperationTimeout;
  return newHandle(id, std::string(kind), std::string(sessionID), std::move(op),
                   std::move(body.uploads));
}

Error putUploads(const Context& ctx, Connection* conn, std::string_view sessionID,
                 const std::vector<upload>& uploads) {
  static constexpr std::array<int, 1> kOK = {200};
  for (const upload& u : uploads) {
    Result<std::string> bytes = Base64Decode(u.image.Data);
    if (!bytes.ok()) return Wrap(bytes.error(), "attachment is not base64");
    Error err = executeMutation(
        ctx, conn, kOK, [](std::string_view, int) { return Error(); },
        uploadOperation(sessionID, u, std::move(bytes).value()));
    if (const auto* uncertain = As<UncertainOutcomeError>(err)) return uncertain->Cause;
    if (err) return err;
  }
  return {};
}

}  // namespace veltra::daemon
