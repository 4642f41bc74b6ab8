// The parts of our platform layer whose rules the extension relies on: the
// entry rule for errors and the file locations.
#include <gtest/gtest.h>

#include <stdexcept>

#include "file_url.h"
#include "platform_error.h"

TEST(PlatformEntry, StoresAnErrorOnlyWhenThereIsAnOutLocationAndReturnsNull) {
  NSErrorRef error;
  EXPECT_EQ(PlatformEntry<int>(&error, [] { return 7; }), 7);
  EXPECT_FALSE(error);

  const auto throwsPlatformError = []() -> int {
    throw NSError(TKErrorDomain, -3, NSErrorUserInfo{{NSLocalizedDescriptionKey, "bad"}});
  };
  EXPECT_FALSE(PlatformEntry<int>(&error, throwsPlatformError));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), TKErrorDomain);  // passed on unchanged
  EXPECT_EQ(error->code(), -3);
  EXPECT_EQ(error->localizedDescription(), "bad");
  EXPECT_FALSE(PlatformEntry<int>(nullptr, throwsPlatformError));  // dropped

  error.reset();
  EXPECT_FALSE(PlatformEntry<int>(&error, []() -> int { throw std::runtime_error("encoder broke"); }));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kConvertedErrorDomain);  // any other error becomes a platform error
  EXPECT_EQ(error->localizedDescription(), "encoder broke");
}

TEST(NSError, PrintsDomainCodeAndUserInfoAndACopySharesItsTexts) {
  const NSError error("D", -3, NSErrorUserInfo{{"K", "v"}, {"A", "w"}});
  EXPECT_EQ(error.description(), "Error Domain=D Code=-3 UserInfo={A=w, K=v}");
  EXPECT_STREQ(error.what(), "Error Domain=D Code=-3 UserInfo={A=w, K=v}");
  EXPECT_STREQ(NSError("D", 1).what(), "Error Domain=D Code=1");
  const NSError copy = error;  // as the entry rule passes an error on
  EXPECT_EQ(&copy.userInfo().at("K"), &error.userInfo().at("K"));
  EXPECT_EQ(copy.what(), error.what());
}

TEST(FileUrl, RemovingAndAppendingPathComponents) {
  std::string path = "/Applications/T.app/Contents/Library/H.app/Contents/PlugIns/E.appex/";
  for (int i = 0; i < 6; ++i) path = URLByDeletingLastPathComponent(path);
  EXPECT_EQ(path, "/Applications/T.app");
  EXPECT_EQ(URLByDeletingLastPathComponent("/a"), "/");
  EXPECT_EQ(URLByDeletingLastPathComponent("/"), "/");
  EXPECT_EQ(URLByAppendingPathComponent("/c", "f.log"), "/c/f.log");
  EXPECT_EQ(URLByAppendingPathComponent("/c/", "f.log"), "/c/f.log");
}
