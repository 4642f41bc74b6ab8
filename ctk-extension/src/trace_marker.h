// A fixed marker that the session's sign, beginAuth and supports operations
// log after their first line, to find the extension's entries in a log.
#pragma once

namespace ctk {

constexpr char kTraceMarker[] = "5e0c7a2d-4b1f-4c8e-9a36-d2f1b7e40c95 - 1765560000";
static_assert(sizeof kTraceMarker - 1 == 49, "UUID, \" - \" and ten digits");

}  // namespace ctk
