/*
 * Drains OpenSSL's per-thread error queue into one line, emptying the queue as it reads.
 */
#include "openssl_handles.h"

#include <openssl/err.h>

namespace standin {

std::string TakeOpenSslErrors() {
  std::string text;
  unsigned long code = 0;
  while ((code = ERR_get_error()) != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  // An empty queue still yields a message, so callers never log a blank error.
  return text.empty() ? "no OpenSSL error recorded" : text;
}

}  // namespace standin
