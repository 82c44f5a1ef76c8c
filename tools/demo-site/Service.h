#pragma once

#include <string>

namespace httplib {
class Server;
}

// The maker's service, as far as the demo plays it: invented details only.
namespace demo {

// The contact reply for an agent code ("adm" when empty): one line of five fields
// telephone|QQ|company|contact|agent, UTF-8. The agent code is written double-quoted
// (a quote inside doubled) when it holds "|", '"' or a character of code 32 or below,
// so it always reads back as the one field 4.
std::string ContactReplyText(const std::string& user);

// GET /http.aspx?action=contact&user=CODE -> ContactReplyText(CODE), text/plain UTF-8.
// Other actions answer 404. Further http.aspx actions belong in the same handler (a second
// handler for the path would never be reached).
void AddContactRoute(httplib::Server& server);

}  // namespace demo
