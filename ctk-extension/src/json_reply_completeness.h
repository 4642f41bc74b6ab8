// Whether the bytes received so far form one complete JSON text whose top
// level is an object or an array.
#pragma once

#include <string>

namespace ctk {

bool IsCompleteJsonReply(const std::string& received);

}  // namespace ctk
