// Replaces one imported function in this program's import table, so a test can see
// (or steer) the arguments with which the code under test calls the system.
#pragma once

// Returns the previous target, or nullptr when the program does not import it.
void* ReplaceImport(const char* dllName, const char* functionName, void* replacement);
