/*
 * Builds a ToolkitScenario from the JSON "stk" section: ParseToolkit reads the main menu's items
 * and then each named node through a TreeReader that fills the scenario's node map directly. Items
 * and non-select nodes lead on through "next". A node name there is recorded with where it
 * appeared, for a later check. A node written in place is parsed at once under a derived name such
 * as "menu/REGULER". CheckNames runs only after all nodes are read, so names may point forward.
 * Errors are std::runtime_error texts that say where in the section the problem is.
 */
#include "sim/toolkit_menu.h"

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/scenario_parse.h"

namespace tovalink::sim {

using nlohmann::json;

namespace {

// One reader serves the whole section, so names wanted from the menu and from the nodes are
// checked together against one map.
class TreeReader {
 public:
  explicit TreeReader(ToolkitScenario& toolkit) : toolkit_(toolkit) {}

  // The items of the main menu (owner "menu") or of a select node (owner its name).
  std::vector<StkItem> Items(const json& list, const std::string& owner) {
    // where is used only for error texts.
    const std::string where = owner == "menu" ? owner : "node \"" + owner + "\"";
    // A missing key reaches here as a null json and is refused like an empty list.
    if (!list.is_array() || list.empty()) {
      throw std::runtime_error("stk: " + where + " needs a list of \"items\"");
    }
    std::vector<StkItem> items;
    std::set<int> ids;
    for (const json& entry : list) {
      StkItem item;
      // The default id is the 1-based position even after entries with ids of their own. An
      // explicit id 2 on the first entry therefore collides with the second entry's default and is
      // reported.
      item.id = static_cast<int>(items.size()) + 1;
      // A plain string has no next, so choosing it ends the session.
      if (entry.is_string()) {
        item.label = entry.get<std::string>();
      } else {
        item.label = Get<std::string>(entry, "label", "");
        item.id = Get<int>(entry, "id", item.id);
        // Two items with one label under the same owner give the same inline name, which Node
        // reports as defined twice.
        item.next = Next(entry, where + " item \"" + item.label + "\"", owner + "/" + item.label);
      }
      if (!ids.insert(item.id).second) {
        throw std::runtime_error("stk: " + where + " has item id " + std::to_string(item.id) +
                                 " twice");
      }
      items.push_back(std::move(item));
    }
    return items;
  }

  // The node named by an entry's "next": a name, or a node written in place, which is named
  // `inline_name`.
  std::string Next(const json& entry, const std::string& where, const std::string& inline_name) {
    // An empty name means the session ends there.
    if (!entry.contains("next") || entry["next"].is_null()) return {};
    const json& next = entry["next"];
    if (next.is_string()) {
      std::string name = next.get<std::string>();
      // Not checked yet, because the named node may be defined later.
      wanted_.emplace_back(name, where);
      return name;
    }
    // The inline node is parsed recursively and stored before this returns.
    Node(inline_name, next);
    return inline_name;
  }

  void Node(const std::string& name, const json& object) {
    if (!object.is_object()) throw std::runtime_error("stk: node \"" + name + "\" is no object");
    StkNode node;
    int kinds = 0;
    // Each kind key present counts once and sets both kind and text. A non-string value throws
    // nlohmann's type_error rather than std::runtime_error.
    auto kind = [&](const char* key, StkNode::Kind value) {
      if (!object.contains(key)) return;
      ++kinds;
      node.kind = value;
      node.text = object[key].get<std::string>();
    };
    kind("select", StkNode::Kind::Select);
    kind("input", StkNode::Kind::Input);
    kind("display", StkNode::Kind::Display);
    kind("send_sms", StkNode::Kind::SendSms);
    if (kinds != 1) {
      throw std::runtime_error("stk: node \"" + name +
                               "\" needs exactly one of \"select\", \"input\", \"display\", "
                               "\"send_sms\"");
    }
    node.name = Get<std::string>(object, "name", "");
    node.hang = Get<int>(object, "hang", 0);
    // A select leads on only through its items; for the other kinds only "next" is read.
    if (node.kind == StkNode::Kind::Select) {
      node.items = Items(Get<json>(object, "items", json()), name);
    } else {
      node.next = Next(object, "node \"" + name + "\"", name + "/next");
    }
    // Fields only some kinds use are read for all of them, with defaults min 1, max 20 and
    // after_ms 1500.
    node.digits = Get<bool>(object, "digits", false);
    node.hidden = Get<bool>(object, "hidden", false);
    node.min_length = Get<int>(object, "min", 1);
    node.max_length = Get<int>(object, "max", 20);
    node.after_ms = Get<int64_t>(object, "after_ms", 1500);
    if (object.contains("sms")) {
      node.has_sms = true;
      node.sms = ParseMessage(object["sms"]);
      // Relies on the title being set before any node is read, which ParseToolkit does.
      if (node.sms.sender.empty()) node.sms.sender = toolkit_.title;
    }
    // Inline nodes share this map, so an inline name equal to a top-level name is a duplicate too.
    if (!toolkit_.nodes.emplace(name, std::move(node)).second) {
      throw std::runtime_error("stk: node \"" + name + "\" is defined twice");
    }
  }

  // Throws for the first wanted name that no node defines.
  void CheckNames() const {
    for (const auto& [name, where] : wanted_) {
      if (toolkit_.nodes.count(name) == 0) {
        throw std::runtime_error("stk: " + where + " leads to the unknown node \"" + name + "\"");
      }
    }
  }

 private:
  ToolkitScenario& toolkit_;
  std::vector<std::pair<std::string, std::string>> wanted_;  // node name, where it is named
};

}  // namespace

ToolkitScenario ParseToolkit(const json& section) {
  ToolkitScenario toolkit;
  toolkit.present = true;
  const json menu = Get<json>(section, "menu", json::object());
  toolkit.title = Get<std::string>(menu, "title", "SIM");
  TreeReader reader(toolkit);
  // Every stk section needs at least one main-menu item, or Items throws.
  toolkit.menu = reader.Items(Get<json>(menu, "items", json()), "menu");
  const json nodes = Get<json>(section, "nodes", json::object());
  if (!nodes.is_object()) throw std::runtime_error("stk: \"nodes\" must be an object");
  for (const auto& [name, node] : nodes.items()) reader.Node(name, node);
  reader.CheckNames();
  // Defaults: 200 ms per announcement, 1000 ms per restart, no STIN errors.
  toolkit.announce_delay_ms = Get<int64_t>(section, "announce_delay_ms", 200);
  toolkit.restart_delay_ms = Get<int64_t>(section, "restart_delay_ms", 1000);
  toolkit.stin_errors = Get<int>(section, "stin_errors", 0);
  return toolkit;
}

// A raw string literal, so quotes and \r\n appear in the help exactly as written.
const char* ToolkitHelp() {
  return R"(  "stk": {"menu": {"title": "SIM", "items": [<item>]}, "nodes": {"NAME": <node>},
          "announce_delay_ms": 200, "restart_delay_ms": 1000, "stin_errors": 0}
                             a SIM-toolkit menu, WAVECOM style. "+STIN: n" announces the
                             pending proactive command (0 main menu, 6 select item, 3 get
                             input, 1 display text, 9 send SMS, 99 end of session), that long
                             after the response that led to it. AT+STIN? answers the last one
                             announced (0 at start and after a restart; the first
                             "stin_errors" get ERROR). AT+STGI=0 lists the main menu at any
                             time; AT+STGI=n the pending command; AT+STGR=0,1,<id> starts a
                             session from the main menu; AT+STGR=6,1,<id> selects; AT+STGR=3,1
                             answers "\r\n> " and takes the text up to Ctrl-Z (Esc cancels);
                             AT+STGR=1 acknowledges a text shown. "AT+CFUN=1" restarts the
                             toolkit: "OK", then "+STIN: 0" after "restart_delay_ms". A
                             command that does not fit the pending one gets ERROR.
    AT+STGI=0: +STGI: "<title>" then +STGI: <id>,<count>,"<label>",0 per item
    AT+STGI=6: +STGI: 0,"<title>" then the item lines
    AT+STGI=3: +STGI: <0 digits|1 text>,<1 shown|0 hidden>,<min>,<max>,0,"<prompt>"
    AT+STGI=1: +STGI: 0,"<text>",1          AT+STGI=9: +STGI: "<label>"
<item>:     "LABEL" or {"label": "REGULER", "id": <position>, "next": "NAME" | <node>}
                             without "next" the choice ends the session ("+STIN: 99")
<node>:     one of
            {"select": "TITLE", "name": "product", "items": [<item>]}
            {"input": "PROMPT", "name": "destination", "digits": false, "hidden": false,
             "min": 1, "max": 20, "next": ...}      (text outside min..max, or letters in a
                                                     "digits" input, get ERROR)
            {"display": "TEXT", "next": ...}
            {"send_sms": "LABEL", "sms": <message>, "after_ms": 1500, "next": ...}
                             the SIM sends an SMS by itself: "after_ms" after "+STIN: 9"
                             comes the next node or the end of the session; "sms" is the
                             operator's answer, placed "delay_ms" after "+STIN: 9" ("from"
                             defaults to the menu's title)
            any node may carry "hang": N: the first N times the walk reaches it the
            toolkit stalls (no "+STIN:", no answer to AT+STIN?/STGI/STGR) until AT+CFUN=1
            "next" names a node of "nodes" or holds one in place; none ends the session.
            A menu without the item the module wants is simply a menu without it.
Placeholders in node texts and in the "sms": {NAME} for each input's text and each
select's chosen label of the session, by the node's "name"; {serial}.
)";
}

}  // namespace tovalink::sim
