// File locations as the platform's file URLs treat them.
#pragma once

#include <string>

// The location without its last path component ("/a/b/c" -> "/a/b", "/a" -> "/").
std::string URLByDeletingLastPathComponent(const std::string& path);
std::string URLByAppendingPathComponent(const std::string& path, const std::string& component);
