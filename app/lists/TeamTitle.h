#pragma once

#include <QString>

namespace quenda {
class ZuBMTeam;
}

namespace quenda::app {

// The title of a contact team as the lists draw it. The names the model gives the team of every
// friend not put in another one and the team that gathers the followed service accounts read in
// the interface's language; a team the user named reads as named; no team, or one without a
// name, reads as the first of them.
QString teamTitle(const ZuBMTeam* team);

}  // namespace quenda::app
