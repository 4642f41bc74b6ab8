// What the tool registers, and the program it stops.
#pragma once

#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>

// The name Tavrin.Ksp reports as its own name property.
constexpr const wchar_t* BRM_PROVIDER_NAME = L"Tavrin Key Storage Provider";
// The bare file name CNG loads the provider from; the tool never opens the file.
constexpr const wchar_t* BRM_PROVIDER_IMAGE = L"Tavrin.Ksp.dll";
constexpr const wchar_t* BRM_KEY_STORAGE_FUNCTION = L"KEY_STORAGE";
constexpr const wchar_t* BRM_DESKTOP_EXECUTABLE = L"Tavrin Desktop.exe";
