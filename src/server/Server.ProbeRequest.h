#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/http/Http.Context.h"

// What the health and metrics endpoints share: they answer GET and HEAD only, and read the path
// below their own base path.

// The path below the endpoint's first ABaseSegments segments, its segments joined by "/" ("" for the
// base itself). A method other than GET or HEAD is answered here with 405 and an Allow header, and
// gives nothing.
std::optional<std::string> ProbePath(THttpContext& Context, size_t ABaseSegments);

// 404 with an empty body.
void AnswerProbeNotFound(THttpContext& Context);
