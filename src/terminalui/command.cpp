// Placeholder until the loop's commands are written.
#include "terminalui/command.hpp"
