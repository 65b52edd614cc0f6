// Encoders and decoders of the paperclip, schedule, work item and question
// records, compiled once here.
#include "protocol/records_extension.hpp"

#include "platform/json/codec.hpp"

namespace veltra::protocol {

VELTRA_JSON_DEFINE(Paperclip)
VELTRA_JSON_DEFINE(PaperclipResource)
VELTRA_JSON_DEFINE(PaperclipChange)
VELTRA_JSON_DEFINE(ScheduleJob)
VELTRA_JSON_DEFINE(ScheduleResource)
VELTRA_JSON_DEFINE(ScheduleChange)
VELTRA_JSON_DEFINE(WorkItem)
VELTRA_JSON_DEFINE(WorkResource)
VELTRA_JSON_DEFINE(WorkChange)
VELTRA_JSON_DEFINE(QuestionAnswerEntry)
VELTRA_JSON_DEFINE(QuestionOption)
VELTRA_JSON_DEFINE(QuestionItem)
VELTRA_JSON_DEFINE(QuestionSet)
VELTRA_JSON_DEFINE(QuestionSetList)
VELTRA_JSON_DEFINE(QuestionAnswerRequest)
VELTRA_JSON_DEFINE(QuestionDismissRequest)

}  // namespace veltra::protocol
