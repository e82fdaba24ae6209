#pragma once

#include <string>

// What a status code means to the framing: its reason phrase and whether it carries a body.

// The standard reason phrase of a status code, or "" for a code without one.
std::string StandardReason(int code);

// Whether an answer with this status may carry a body: not a 1xx, 204 or 304, whose framing ends
// with the head whatever the Content-Length says.
bool StatusCarriesBody(int status);
