#include "Service.h"

// The library's build options come with the httplib::httplib target.
#include <httplib.h>

namespace demo {

namespace {

// The demo agent's details. The company name has no blank: a blank would separate
// fields in the reply.
constexpr const char* kTelephone = "0755-26880000";
constexpr const char* kQq = "80012345";
constexpr const char* kCompany = "示例软件工作室";
constexpr const char* kContact = "测试先生";

std::string QuotedIfNeeded(const std::string& field) {
  bool plain = true;
  for (const unsigned char c : field)
    if (c <= 32 || c == '|' || c == '"') plain = false;
  if (plain) return field;
  std::string q = "\"";
  for (const char c : field) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace

std::string ContactReplyText(const std::string& user) {
  const std::string agent = user.empty() ? std::string("adm") : user;
  return std::string(kTelephone) + "|" + kQq + "|" + kCompany + "|" + kContact + "|" + QuotedIfNeeded(agent);
}

void AddContactRoute(httplib::Server& server) {
  server.Get("/http.aspx", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("action") != "contact") {
      res.status = 404;
      return;
    }
    res.set_content(ContactReplyText(req.get_param_value("user")), "text/plain; charset=utf-8");
  });
}

}  // namespace demo
