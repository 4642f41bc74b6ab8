// The library exports exactly the 68 PKCS#11 functions, and its function list
// holds them in the order of the standard's CK_FUNCTION_LIST.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "loaded_module.h"

namespace p11test {
namespace {

// Each CK_PKCS11_FUNCTION entry in the .def file expands to its name as a string literal, so the
// result keeps the file's order and any duplicates.
std::vector<std::string> namesInFunctionListFile() {
    return {
#define CK_PKCS11_FUNCTION(name, parameters) #name,
#include "cryptoki/function_list.def"
    };
}

// CK_FUNCTION_LIST as the PKCS#11 v2.40 standard orders it.
const std::vector<std::string> standardOrder = {
    "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetFunctionList", "C_GetSlotList", "C_GetSlotInfo",
    "C_GetTokenInfo", "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken", "C_InitPIN", "C_SetPIN",
    "C_OpenSession", "C_CloseSession", "C_CloseAllSessions", "C_GetSessionInfo", "C_GetOperationState",
    "C_SetOperationState", "C_Login", "C_Logout", "C_CreateObject", "C_CopyObject", "C_DestroyObject",
    "C_GetObjectSize", "C_GetAttributeValue", "C_SetAttributeValue", "C_FindObjectsInit", "C_FindObjects",
    "C_FindObjectsFinal", "C_EncryptInit", "C_Encrypt", "C_EncryptUpdate", "C_EncryptFinal", "C_DecryptInit",
    "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal", "C_DigestInit", "C_Digest", "C_DigestUpdate",
    "C_DigestKey", "C_DigestFinal", "C_SignInit", "C_Sign", "C_SignUpdate", "C_SignFinal",
    "C_SignRecoverInit", "C_SignRecover", "C_VerifyInit", "C_Verify", "C_VerifyUpdate", "C_VerifyFinal",
    "C_VerifyRecoverInit", "C_VerifyRecover", "C_DigestEncryptUpdate", "C_DecryptDigestUpdate",
    "C_SignEncryptUpdate", "C_DecryptVerifyUpdate", "C_GenerateKey", "C_GenerateKeyPair", "C_WrapKey",
    "C_UnwrapKey", "C_DeriveKey", "C_SeedRandom", "C_GenerateRandom", "C_GetFunctionStatus",
    "C_CancelFunction", "C_WaitForSlotEvent",
};

// Defined dynamic symbols of the built library, as nm reports them.
std::set<std::string> exportedSymbols() {
    // The path is single-quoted so that the shell keeps a path with spaces as one argument.
    const std::string command = std::string("nm -D --defined-only '") + ModulePath() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // An empty set cannot equal the 68 expected names, so a failed popen still fails the test.
    if (pipe == nullptr) return {};
    std::set<std::string> names;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        // A line such as "0000000000012340 T C_Initialize" splits into three fields, and its last
        // field is the symbol name; lines with fewer than two fields are skipped.
        for (std::string part; fields >> part;) parts.push_back(part);
        if (parts.size() >= 2) names.insert(parts.back());
    }
    // pclose returns nm's exit status, so an unreadable library fails here and the message shows
    // the command.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return names;
}

TEST(Exports, FunctionListFileFollowsTheStandardOrder) {
    // Vectors compare element by element, so a missing, extra or misplaced name fails.
    EXPECT_EQ(namesInFunctionListFile(), standardOrder);
}

TEST(Exports, LibraryExportsExactlyTheSixtyEightFunctions) {
    const std::vector<std::string> listed = namesInFunctionListFile();
    const std::set<std::string> expected(listed.begin(), listed.end());
    // A duplicate in the .def file would shrink the set below 68 and stop the test here.
    ASSERT_EQ(expected.size(), 68u);
    // Set equality also fails if the library exports any symbol beyond the listed functions.
    EXPECT_EQ(exportedSymbols(), expected);
}

TEST(Exports, FunctionListHoldsTheExportedFunctionsInOrder) {
    const CK_FUNCTION_LIST_PTR list = P11();
    EXPECT_EQ(list->version.major, 2);
    EXPECT_EQ(list->version.minor, 40);
    std::vector<void*> slots = {
#define CK_PKCS11_FUNCTION(name, parameters) reinterpret_cast<void*>(list->name),
#include "cryptoki/function_list.def"
    };
    const std::vector<std::string> names = namesInFunctionListFile();
    // Makes sure both sequences have the same length before the loop indexes them together.
    ASSERT_EQ(slots.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // Each slot, in .def order, must point at the exported function of the same name.
        EXPECT_EQ(slots[i], dlsym(ModuleHandle(), names[i].c_str())) << names[i];
        EXPECT_NE(slots[i], nullptr) << names[i];
    }
}

TEST(Exports, GetFunctionListWorksWithoutInitialisationAndChecksItsArgument) {
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(ModuleHandle(), "C_GetFunctionList"));
    ASSERT_NE(getFunctionList, nullptr);
    // C_GetFunctionList is called before C_Initialize; a null output pointer must be rejected.
    EXPECT_EQ(getFunctionList(nullptr), CKR_ARGUMENTS_BAD);

    CK_FUNCTION_LIST_PTR before = nullptr;
    ASSERT_EQ(getFunctionList(&before), CKR_OK);
    EXPECT_EQ(before->C_GetFunctionList, getFunctionList);
    ASSERT_EQ(before->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(before->C_Finalize(nullptr), CKR_OK);
    CK_FUNCTION_LIST_PTR after = nullptr;
    ASSERT_EQ(getFunctionList(&after), CKR_OK);
    // An initialise–finalise cycle must not replace the list: the same pointer comes back.
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace p11test
