#pragma once

#include <QString>
#include <QStringList>

// The contact window's pieces that need no window: the request address, the reply's
// fields and the QQ chat link.

// The two outside addresses the contact window uses, as the settings give them.
struct TContactService {
  QString servicebase;  // the maker's service, ending in "/"; empty: no contact request
  QString qqlink;       // the QQ chat-link service; empty: the QQ number opens nothing
};

// Splits a contact reply into its fields as the service writes them (delimiter "|",
// quote '"', blanks also separate):
// - leading characters of code 1..32 are skipped;
// - a field that begins with '"' runs to the next lone '"'; a doubled '"' inside stands
//   for one; text right after the closing quote begins the next field;
// - any other field ends at "|" or at a character of code 32 or below;
// - after a field, characters of code 1..32 are skipped, and a "|" that follows them is
//   the same separator (so "a | b", "a  b" and "a|b" all give a, b); blanks after a "|"
//   are skipped too;
// - "||" holds an empty field; a "|" that is the very last character adds an empty last
//   field (a "|" followed only by blanks adds none);
// - the text ends at its first NUL character.
// A quoted field without its closing quote takes the rest of the text.
QStringList SplitContactReply(const QString& reply);

// The QQ chat link for number: qqlink + "msgrd?v=3&uin=" + number + "&site=qq&menu=yes".
// Empty when qqlink is empty or number is not one or more ASCII digits: the number comes
// from outside and must not change what the opened address does.
QString QqChatLink(const QString& qqlink, const QString& number);

// The contact request: servicebase + "http.aspx?action=contact&user=" + the agent code
// ("adm" when empty), percent-encoded as a query value. Empty when servicebase is empty.
QString ContactRequestUrl(const QString& servicebase, const QString& agent);
