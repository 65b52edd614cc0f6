// Conversions and checks of the small session records: glances, the moved
// marker and the side question.
#pragma once

#include <optional>
#include <vector>

#include "daemon/page_values.hpp"
#include "platform/error.hpp"
#include "protocol/records_account.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

PageGlance glanceValue(const protocol::Glance& glance);
// Every glance converted, then sorted by title in byte order.
std::vector<PageGlance> glancesValue(const std::vector<protocol::Glance>& glances);
// No marker when the daemon sent none.
std::optional<SessionMoved> movedValue(const std::optional<protocol::SessionMoved>& moved);
// A side question's identity, text, continuation and answer agree with its
// status; the field error "side question", "side question continuation" or
// "side question status" otherwise.
Error validSideQuestion(const protocol::SideQuestion& question);

}  // namespace veltra::daemon
