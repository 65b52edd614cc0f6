// Page documents from the replies of page operations: a declared page under
// a result's "page" member, or a result page made of the reply itself, and
// the record that lets a loaded page be read again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/page_values.hpp"
#include "platform/error.hpp"
#include "protocol/records_account.hpp"

namespace veltra::daemon {

// How a page was read, so that it can be read again with the same inputs.
struct pageRead {
  std::string Name;                     // the title given to a result page
  std::string Description;              // the summary given to a result page
  protocol::ActionOperation Operation;  // the operation that produced the page
  std::optional<PageRow> Row;           // the row it was started on
  FormMap Form;                         // the form it was started with
};

// The declared page under the reply's "page" member. The reply must be a
// JSON object (the reader's error, or "expected an object" for null); a
// missing "page" is a responseFieldError on "page"; the page is decoded
// strictly (field errors name the key) and converted with pageValue.
// Other members are ignored.
Result<PageDocument> decodePageDocument(std::string_view reply);

// The page a read or mutation reply shows: its declared page when it is an
// object with a "page" member, else a result page titled title and summary:
// a "message" row for a non-empty string member "message" (text its first
// line, detail the whole), then a "Result" row whose detail is the whole
// reply as indented JSON. Not JSON: responseFieldError "JSON value". The
// caller sets the page's Session and read record.
Result<PageDocument> readResultPage(std::string_view reply, std::string_view title,
                                    std::string_view summary);

}  // namespace veltra::daemon
