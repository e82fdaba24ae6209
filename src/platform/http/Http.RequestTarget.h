#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/http/Http.Request.h"

// A request target taken apart: the parts the request carries and the path segments routing
// compares.

// The decoded, lower-cased segments of a path that routing compares; a final empty segment (the
// path ending in "/") is dropped, so "/a/b/" and "/a/b" route alike.
std::vector<std::string> RouteSegments(std::string_view rawPath);
// RouteSegments into segments, reusing the room of the strings it holds.
void RouteSegmentsInto(std::string_view rawPath, std::vector<std::string>& segments);

// Fills Target, RawPath, Path, RawQuery, Query and Fragment of a request from its target. An
// absolute-form target ("http://host/path") yields its path.
void SplitTarget(std::string_view target, THttpRequest& request);
