#pragma once
// The toolkit's menu tree (StkItem, StkNode and ToolkitScenario in scenario.h) as the
// scenario's "stk" section writes it: the main menu's items and the named nodes they lead to,
// a node written in place under a name of its own. The session that walks the tree is the
// Toolkit (toolkit.h).

#include <nlohmann/json_fwd.hpp>

#include "sim/scenario.h"

namespace tovalink::sim {

// Reads the scenario's "stk" section; throws std::runtime_error naming what is wrong (an item
// id twice, a node defined twice or named but never defined, a node of no kind or of two).
ToolkitScenario ParseToolkit(const nlohmann::json& section);

// The "stk" section's part of modemsim --help.
const char* ToolkitHelp();

}  // namespace tovalink::sim
