#pragma once

// What the peer answers for searching and adding: the operator's service-account search page,
// the staff directory's search over the persons the peer knows, and the account names and
// e-mail addresses the friend find knows.
#include <cstdint>
#include <string>

namespace quenda::peer {

class StaffHttpPeer;
class WirePeer;

// "/html/pcsearch/index.html?q=…" on `server`: 403 unless the request's Cookie carries a
// "ZUKRSID" that names a signed-in user of `peer`; otherwise a small page that shows the search
// text (as text) and the user it was asked for. Every request is recorded by the server.
void installServiceAccountSearchPage(StaffHttpPeer& server, WirePeer& peer);

// "/search/query?q=…&type=corpuser" on `server`: the persons of `peer` whose nickname or account
// name holds the text, as colleagues of one department ("研发部"), the searching user left out.
void installStaffSearch(StaffHttpPeer& server, WirePeer& peer);

// Makes a person findable by account name and by e-mail address.
void addFindablePerson(WirePeer& peer, int64_t imid, const std::string& account,
                       const std::string& email);

// Percent-decodes a query value ("+" is a space); an invalid escape is kept as it is.
std::string decodeQueryValue(const std::string& value);
// The decoded value of `key` in a request target's query, or empty.
std::string queryValue(const std::string& target, const std::string& key);

}  // namespace quenda::peer
