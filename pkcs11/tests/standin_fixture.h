// Fixture of the tests against the project's Tavrin Desktop stand-in: one
// stand-in per test program on a temporary data directory (its demo set: RSA
// 2048 "demo-rsa2048" and RSA 3072 "demo-rsa3072"), restarted when a test
// stopped it, with its signing faults cleared before every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "loaded_module.h"
#include "standin_process.h"

namespace p11test {

class StandinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The handle of the object of class `objectClass` for `keyId`, found by a search.
    CK_OBJECT_HANDLE objectOf(const std::string& keyId, CK_OBJECT_CLASS objectClass);

    static StandinProcess& Standin() { return *standin; }

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;

private:
    static std::unique_ptr<StandinProcess> standin;
};

}  // namespace p11test
