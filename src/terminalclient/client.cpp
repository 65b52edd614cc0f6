/*
 * Returns false for the four routes listed and true for every other, including one added later.
 */
#include "terminalclient/client.hpp"

namespace veltra::terminalclient {

bool WheelAsKeys(Route route) {
  switch (route) {
    case Route::Chat:
    case Route::Sessions:
    case Route::Agents:
    case Route::FolderPicker:
      return false;
    default:
      return true;
  }
}

}  // namespace veltra::terminalclient
