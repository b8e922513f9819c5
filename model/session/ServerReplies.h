#pragma once

// The server's replies as the managers hand them to their callers: the base of every reply (its
// acknowledgement code) and the answer of a security check (the picture-code challenge, or the
// code itself). Callers above the session read them here.
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSSecurityModule.h"
