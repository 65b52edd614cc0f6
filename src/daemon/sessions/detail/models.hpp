// The one walk over the daemon's model catalog that every catalog read of
// the package makes, and the model metadata a ChatClient reads for its own
// session.
#pragma once

#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/sessions/models.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/params.hpp"

namespace veltra::daemon {

// GET /models ("list models") with query and limit 200, every page in
// order ("model page cursor" for a repeated cursor). A page without its list
// fails on "models"; an entry without identifier, cap key or effort list on
// "model".
Result<std::vector<Model>> listModels(const Context& ctx, Connection* conn,
                                      const protocol::ListModelsParams& query);

// The entry of model in the session's catalog for profile, and the effort
// saved in that profile of the shared settings (empty when none).
Result<SessionModelMetadata> sessionModelMetadata(const Context& ctx, Connection* conn,
                                                  std::string_view sessionID,
                                                  std::string_view profile, std::string_view model);

}  // namespace veltra::daemon
