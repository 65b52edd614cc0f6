// Encoders and decoders of the input records, compiled once here.
#include "protocol/records_input.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

// Generates the JSON code for the input, history, content and context records from the field
// tables in their header. Each line here answers a VELTRA_JSON_DECLARE line there, in the same
// order, so the two lists must change together. HistoryEntryTool and AdmissionProblemFieldsItem
// have neither line: they occur just as members of HistoryEntry and AdmissionProblem, and their
// tables are reached through those records.
VELTRA_JSON_DEFINE(ContentReference)
VELTRA_JSON_DEFINE(FileAttachment)
VELTRA_JSON_DEFINE(HistoryMail)
VELTRA_JSON_DEFINE(HistoryEntry)
VELTRA_JSON_DEFINE(HistoryPage)
VELTRA_JSON_DEFINE(SizeCorrection)
VELTRA_JSON_DEFINE(SizeEstimated)
VELTRA_JSON_DEFINE(SizeMeasured)
VELTRA_JSON_DEFINE(Size)
VELTRA_JSON_DEFINE(FileUpload)
VELTRA_JSON_DEFINE(MessageInputRequest)
VELTRA_JSON_DEFINE(CommandInputRequest)
VELTRA_JSON_DEFINE(ContinueInputRequest)
VELTRA_JSON_DEFINE(SkillInputRequest)
VELTRA_JSON_DEFINE(UploadReference)
VELTRA_JSON_DEFINE(AdmissionProblem)
VELTRA_JSON_DEFINE(Turn)
VELTRA_JSON_DEFINE(Input)
VELTRA_JSON_DEFINE(InputCancellation)
VELTRA_JSON_DEFINE(ShellCommandRequest)
VELTRA_JSON_DEFINE(ShellCommandOutput)
VELTRA_JSON_DEFINE(SideQuestionRequest)
VELTRA_JSON_DEFINE(EntryContentBatchPart)
VELTRA_JSON_DEFINE(EntryContentBatch)
VELTRA_JSON_DEFINE(ContentPart)
VELTRA_JSON_DEFINE(EntryContentPage)
VELTRA_JSON_DEFINE(ImageMetadata)
VELTRA_JSON_DEFINE(MailMetadata)
VELTRA_JSON_DEFINE(ContextCompaction)
VELTRA_JSON_DEFINE(ContextMediaTokens)
VELTRA_JSON_DEFINE(ContextSection)
VELTRA_JSON_DEFINE(ContextSummary)
VELTRA_JSON_DEFINE(ContextSectionPage)
VELTRA_JSON_DEFINE(ContextWindow)

}  // namespace veltra::protocol
